// Holds a file open, as another program on the machine might, until its standard input
// ends: "hold_file NAME [ACCESS SHARING]". ACCESS is r (reading), rw (reading and
// writing) or a (attributes only); SHARING is 0 or the letters of what is shared,
// r, w and d (deleting). Without them: rw and 0, a holder that shares nothing.
// Prints "ready" once the file is held.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

bool Access(const wchar_t* text, DWORD& access) {
  if (std::wcscmp(text, L"r") == 0) {
    access = GENERIC_READ;
  } else if (std::wcscmp(text, L"rw") == 0) {
    access = GENERIC_READ | GENERIC_WRITE;
  } else if (std::wcscmp(text, L"a") == 0) {
    access = FILE_READ_ATTRIBUTES;
  } else {
    return false;
  }
  return true;
}

bool Sharing(const wchar_t* text, DWORD& sharing) {
  sharing = 0;
  if (std::wcscmp(text, L"0") == 0) return true;
  for (const wchar_t* letter = text; *letter != L'\0'; ++letter) {
    switch (*letter) {
      case L'r':
        sharing |= FILE_SHARE_READ;
        break;
      case L'w':
        sharing |= FILE_SHARE_WRITE;
        break;
      case L'd':
        sharing |= FILE_SHARE_DELETE;
        break;
      default:
        return false;
    }
  }
  return *text != L'\0';
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD sharing = 0;
  if ((argc != 2 && argc != 4) ||
      (argc == 4 && (!Access(argv[2], access) || !Sharing(argv[3], sharing)))) {
    std::fputs("usage: hold_file NAME [r|rw|a 0|SHARED-LETTERS]\n", stderr);
    return 2;
  }
  const HANDLE file = ::CreateFileW(argv[1], access, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open the file (error %lu)\n", ::GetLastError());
    return 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char byte = 0;
  DWORD count = 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(input, &byte, 1, &count, nullptr) && count != 0) {
  }
  ::CloseHandle(file);
  return 0;
}
