/*
 * Runs a program in a forked child and returns what it wrote to standard output together with its
 * exit status. RunBinary builds the argument vector before the fork and hands its exec to
 * RunInChild, which sets up the child's directory and handles, reads the pipe to its end and then
 * collects the child. ScratchDirectory supplies a temporary directory for such runs and lets tests
 * write and inspect its files.
 */
#include "tests/support/binary_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tambriol::testing {
namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "tambriol-test.XXXXXX").string();
  // mkdtemp fills in the Xs in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // Files a test made read-only would stop the removal of nothing: the directory stays writable.
  fs::remove_all(path_, ignored);
}

void ScratchDirectory::Write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::string ScratchDirectory::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool ScratchDirectory::Exists(const std::string& name) const {
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path_ / name));
}

std::map<std::string, std::string> ScratchDirectory::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(path_)) {
    const std::string name = entry.path().filename().string();
    // Subdirectories are listed with a marker and not entered.
    files[name] = entry.is_regular_file() ? Read(name) : std::string("<not a file>");
  }
  return files;
}

fs::path TambriolBinary() {
  const char* binary = std::getenv("TAMBRIOL_BINARY");
  if (binary == nullptr || *binary == '\0') throw std::runtime_error("TAMBRIOL_BINARY is not set");
  return binary;
}

BinaryCommand::BinaryCommand(const std::vector<std::string>& arguments) {
  if (const char* emulator = std::getenv("TAMBRIOL_EMULATOR"); emulator != nullptr) {
    // Splits at white space without any quoting, so a path containing a blank cannot be given.
    std::istringstream split(emulator);
    for (std::string word; split >> word;) words_.push_back(word);
  }
  words_.push_back(TambriolBinary().string());
  words_.insert(words_.end(), arguments.begin(), arguments.end());
  // Take the pointers only once words_ is complete: a later insertion could move the strings.
  // execv needs the closing null.
  for (std::string& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

// execv does not search PATH, so the first word must be a path.
void BinaryCommand::Exec() const { execv(argv_[0], argv_.data()); }

BinaryOutcome RunBinary(const fs::path& directory, const std::vector<std::string>& arguments) {
  const BinaryCommand command(arguments);
  return RunInChild(directory, [&] { command.Exec(); });
}

BinaryOutcome RunInChild(const fs::path& directory, const std::function<void()>& program) {
  std::array<int, 2> out{};
  // Close-on-exec keeps the pipe's own ends out of the new program; the copy dup2 puts on handle 1
  // stays open.
  if (pipe2(out.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input < 0 || dup2(null_input, 0) < 0 || dup2(out[1], 1) < 0 ||
        chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    // Nothing may unwind into the test framework's copy in the child.
    try {
      program();
    } catch (...) {
      _exit(126);
    }
    // Reached when program returns, as after a failed exec.
    _exit(127);
  }
  // While the parent held this end open, read would never report the end of the output.
  close(out[1]);
  BinaryOutcome outcome;
  std::array<char, 4096> chunk{};
  // Drain the pipe before waiting: a child blocked on a full pipe would never exit.
  for (;;) {
    const ssize_t got = read(out[0], chunk.data(), chunk.size());
    if (got > 0) {
      outcome.output.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal keeps the default of -1.
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

std::string TodayStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 16> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%y-%m-%d", &local);
  return stamp.data();
}

}  // namespace tambriol::testing
