#pragma once
// The part of iconv(3) that the tests use, for the Linux cross builds run under a
// user-mode emulator: Debian's cross C libraries carry no conversion modules, so the
// build machine's own iconv program converts. Whole texts only; a byte that does not
// convert fails with EILSEQ.

#include <cstddef>

struct TambriolIconv;
using iconv_t = TambriolIconv*;

iconv_t iconv_open(const char* to, const char* from);
int iconv_close(iconv_t converter);
// Converts all of the input in one call, as the tests call it.
std::size_t iconv(iconv_t converter, char** in, std::size_t* in_left, char** out,
                  std::size_t* out_left);
