#include "iconv.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

struct TambriolIconv {
  std::string to;
  std::string from;
};

namespace {

// The build machine's program: the emulator passes the exec of a native binary to the
// kernel unchanged.
constexpr const char* kIconvProgram = "/usr/bin/iconv";

std::size_t Refuse(int error) {
  errno = error;
  return static_cast<std::size_t>(-1);
}

// Runs the program on `input`; false when it could not run or refused a byte. The
// input goes through a file, so that neither side waits on a full pipe.
bool RunIconv(const TambriolIconv& converter, const char* input, std::size_t size,
              std::string& output) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return false;
  const bool stored = std::fwrite(input, 1, size, file) == size && std::fflush(file) == 0 &&
                      std::fseek(file, 0, SEEK_SET) == 0;
  int out[2];
  if (!stored || ::pipe(out) != 0) {
    std::fclose(file);
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Its complaint about a byte is the caller's to report.
    const int null_output = ::open("/dev/null", O_WRONLY);
    if (null_output >= 0 && ::dup2(::fileno(file), 0) >= 0 && ::dup2(out[1], 1) >= 0 &&
        ::dup2(null_output, 2) >= 0) {
      ::execl(kIconvProgram, "iconv", "-f", converter.from.c_str(), "-t", converter.to.c_str(),
              static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(out[1]);
  std::fclose(file);
  if (child < 0) {
    ::close(out[0]);
    return false;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(out[0], chunk, sizeof chunk);
    if (got > 0) {
      output.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Known(const char* name) {
  return std::strcmp(name, "UTF-8") == 0 || std::strcmp(name, "CP932") == 0;
}

}  // namespace

iconv_t iconv_open(const char* to, const char* from) {
  if (!Known(to) || !Known(from) || ::access(kIconvProgram, X_OK) != 0) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  return new TambriolIconv{to, from};
}

int iconv_close(iconv_t converter) {
  delete converter;
  return 0;
}

std::size_t iconv(iconv_t converter, char** in, std::size_t* in_left, char** out,
                  std::size_t* out_left) {
  if (*in_left == 0) return 0;
  std::string converted;
  if (!RunIconv(*converter, *in, *in_left, converted)) return Refuse(EILSEQ);
  if (converted.size() > *out_left) return Refuse(E2BIG);
  std::memcpy(*out, converted.data(), converted.size());
  *in += *in_left;
  *in_left = 0;
  *out += converted.size();
  *out_left -= converted.size();
  return 0;
}
