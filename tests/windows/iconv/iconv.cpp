/*
 * Offers the iconv calls on top of the Windows code page functions, for UTF-8 and code page 932
 * only. Opening turns two names into a pair of code pages, which each conversion uses to go
 * through UTF-16. Each stage is measured before it is written, and a failure sets errno and
 * returns -1.
 */
#include "iconv.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

struct TambriolIconv {
  UINT to;
  UINT from;
};

namespace {

constexpr UINT kShiftJis = 932;

UINT CodePage(const char* name) {
  if (std::strcmp(name, "UTF-8") == 0) return CP_UTF8;
  if (std::strcmp(name, "CP932") == 0) return kShiftJis;
  // Zero marks an unknown name, which iconv_open refuses.
  return 0;
}

std::size_t Refuse(int error) {
  errno = error;
  return static_cast<std::size_t>(-1);
}

}  // namespace

iconv_t iconv_open(const char* to, const char* from) {
  const UINT to_page = CodePage(to);
  const UINT from_page = CodePage(from);
  if (to_page == 0 || from_page == 0 || !::IsValidCodePage(kShiftJis)) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  // The caller owns this object until iconv_close deletes it.
  return new TambriolIconv{to_page, from_page};
}

int iconv_close(iconv_t converter) {
  delete converter;
  return 0;
}

std::size_t iconv(iconv_t converter, char** in, std::size_t* in_left, char** out,
                  std::size_t* out_left) {
  // MultiByteToWideChar fails on a zero length, so empty input succeeds here instead.
  if (*in_left == 0) return 0;
  const int in_size = static_cast<int>(*in_left);
  const int wide_size =
      ::MultiByteToWideChar(converter->from, MB_ERR_INVALID_CHARS, *in, in_size, nullptr, 0);
  if (wide_size <= 0) return Refuse(EILSEQ);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(converter->from, MB_ERR_INVALID_CHARS, *in, in_size, wide.data(),
                        wide_size);
  // Code page 932 must not put a look-alike in place of a character it lacks.
  const bool to_utf8 = converter->to == CP_UTF8;
  // Each flag suits only its own target: Windows rejects the best-fit flag for UTF-8, and the
  // invalid-character flag for page 932.
  const DWORD flags = to_utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  // The used-default pointer must be null for UTF-8, or the call fails.
  const int size = ::WideCharToMultiByte(converter->to, flags, wide.data(), wide_size, nullptr, 0,
                                         nullptr, to_utf8 ? nullptr : &defaulted);
  if (size <= 0 || defaulted) return Refuse(EILSEQ);
  // Checked before anything is written, so a refusal leaves the caller's pointers and counts
  // untouched. A three-byte UTF-8 kana becomes one wide character, then two bytes, and needs
  // *out_left of at least 2.
  if (static_cast<std::size_t>(size) > *out_left) return Refuse(E2BIG);
  ::WideCharToMultiByte(converter->to, flags, wide.data(), wide_size, *out, size, nullptr, nullptr);
  *in += *in_left;
  *in_left = 0;
  *out += size;
  *out_left -= static_cast<std::size_t>(size);
  return 0;
}
