// The number reader on the simulated machine: what stored number texts read as,
// and which of them end the run.

#include "app/number_reader.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::app {
namespace {

struct Reading {
  int exit_code = -1;
  float value = NAN;
  std::string console;
};

// One run that reads `text` and rounds it to the stored number.
Reading ReadStored(std::string_view text) {
  platform::SimulatedDos dos;
  dos.SetConsole(false, false);  // a failure then ends without waiting for a key
  Reading reading;
  const auto outcome = testing::RunProgram(
      dos, [&] { reading.value = StoredNumber(ReadNumber(runtime::Text(text))); });
  reading.exit_code = outcome.exit_code;
  reading.console = outcome.console;
  return reading;
}

struct ValueCase {
  std::string text;
  double expected;  // rounded to single as the reader's result is
};

void ExpectValues(const std::vector<ValueCase>& cases) {
  for (const auto& c : cases) {
    const Reading reading = ReadStored(c.text);
    EXPECT_EQ(reading.exit_code, 0) << "text: \"" << c.text << "\"";
    EXPECT_EQ(reading.value, static_cast<float>(c.expected)) << "text: \"" << c.text << "\"";
  }
}

struct ErrorCase {
  std::string text;
  int error;
};

void ExpectErrors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(ReadStored(c.text).exit_code, c.error) << "text: \"" << c.text << "\"";
  }
}

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Full-width characters in Shift-JIS.
constexpr char kWideOne[] = "\x82\x50";
constexpr char kWideTwo[] = "\x82\x51";
constexpr char kWideZero[] = "\x82\x4f";

TEST(NumberReaderTest, WorkedExamples) {
  ExpectValues({
      {"001", 1},
      {"0012", 12},
      {"1 2 3", 123},
      {"+7", 7},
      {"2.5", 2.5},
      {".5", 0.5},
      {"1.2.3", 1.2},
      {"12abc", 12},
      {"1,5", 1},
      {"", 0},
      {"abc", 0},
      {"1E3", 1000},
      {"1D3", 1000},
      {"1E", 0},
      {"5E+", 0},
      {"12D", 0},
      {std::string(kWideOne) + kWideTwo, 12},
      {"&H10", 16},
      {"&HFFFF", -1},
      {"&H10000", 65536},
      {"&17", 15},
  });
  ExpectErrors({{"1E39", 6}});
}

TEST(NumberReaderTest, SignsPointsAndExponents) {
  ExpectValues({
      {"-2.5", -2.5},
      {"1e3", 1000},
      {"1.5E-1", 0.15},
      {"25E-1", 2.5},
      {"1E+2", 100},
      {"1E2E3", 100},
      {"1E2.5", 100},
      {"1-2", 1},
      {"--5", 0},
      {"+-5", 0},
      {".", 0},
      {"-", 0},
      {"E5", 0},
      {".E5", 0},
      {"3.7E-", 0},
      {"1.5E+ x", 0},
      {"1E0000000000000000000000000000005", 100000},
  });
}

TEST(NumberReaderTest, BlanksAtTheFrontAndInside) {
  ExpectValues({
      {" \t\n42", 42},
      {"\r42", 42},
      {"- 1 . 5 E + 2", -150},
      {"1\r\n2", 12},
      {"1 E 2", 100},
      {"\x81\x40"
       "7",
       7},
      {"7\x81\x40"
       "7",
       77},
  });
}

TEST(NumberReaderTest, FullWidthCharactersFoldToTheirSingleByteForms) {
  ExpectValues({
      // －１．５
      {"\x81\x7c\x82\x50\x81\x44\x82\x54", -1.5},
      // ＋１Ｅ２ and １ｅ２
      {"\x81\x7b\x82\x50\x82\x64\x82\x51", 100},
      {"\x82\x50\x82\x85\x82\x51", 100},
      // ＆Ｈ１０, ＆ｈ１０
      {"\x81\x95\x82\x67\x82\x50\x82\x4f", 16},
      {"\x81\x95\x82\x88\x82\x50\x82\x4f", 16},
      // ５％ and ５！
      {"\x82\x54\x81\x93", 5},
      {"\x82\x54\x81\x49", 5},
  });
}

TEST(NumberReaderTest, CharactersWithoutASingleByteFormEndTheNumber) {
  ExpectValues({
      {"1\x81\x43"
       "5",
       1},  // full-width comma
      {"1\x81\x68"
       "5",
       1},  // full-width closing quotation mark
      {"1\x88\x9f"
       "5",
       1},  // a kanji
      {"1\xb1"
       "5",
       1},           // a half-width katakana
      {"7\x82", 7},  // a lead byte cut off by the end of the text
  });
  // A full-width mark that is no type mark of its own: no 13.
  ExpectValues({{"1.5\x81\x43%", 1.5}});
}

TEST(NumberReaderTest, OnlyTheFirst255CharactersAfterTheBlanksAreLookedAt) {
  ExpectValues({
      {Repeat("0", 254) + "7", 7},
      {Repeat("0", 255) + "7", 0},
      {Repeat(" ", 300) + Repeat("0", 254) + "7", 7},
      // A full-width character counts as one character, not two bytes.
      {Repeat(kWideZero, 254) + "7", 7},
      {Repeat(kWideZero, 255) + "7", 0},
      // A type mark beyond the window is never seen.
      {"1.5" + Repeat(" ", 252) + "%", 1.5},
      // A comma ends the text, so a mark after it is never seen either.
      {"1.5,%", 1.5},
  });
  ExpectErrors({{"1.5" + Repeat(" ", 251) + "%", 13}});
}

TEST(NumberReaderTest, LongDigitStringsRoundOnceToDouble) {
  ExpectValues({
      // 200 zeros after the point, then a 1, times 10^205.
      {"." + Repeat("0", 200) + "1E205", 10000},
      {Repeat("0", 250) + "42", 42},
      // Rounded to double first: 16777217 + 10^-12 is the double 16777217, a tie
      // that single precision settles to the even 16777216.
      {"16777217.000000000001", 16777216},
      {"16777217.0000001", 16777218},
      {"16777217", 16777216},
      {"16777219", 16777220},
  });
}

TEST(NumberReaderTest, TheEdgesOfTheRange) {
  ExpectValues({
      {"3.4028235E38", FLT_MAX},
      {"-3.4028235E38", -FLT_MAX},
      {"1.1754944E-38", FLT_MIN},
      {"1E-39", 0},  // would be subnormal in single
      {"-1E-39", 0},
      {"1E-310", 0},  // subnormal in double already
      {"1E-400", 0},
      {"1E-99999999999999999999", 0},
      {"0E400", 0},
      {"0.0E401", 0},
      {"0.00E402", 0},
      {"0E-401", 0},
      {"1E" + Repeat("0", 250) + "38", 1e38},
  });
  ExpectErrors({
      {"1E39", 6},
      {"-1E39", 6},
      {"3.4028236E38", 6},
      {"1E309", 6},
      {"1E99999999999999999999", 6},
      {"1" + Repeat("0", 254), 6},
      {"0E401", 6},
      {"00E+401", 6},
      {"0.0E402", 6},
  });
}

TEST(NumberReaderTest, RadixFormsBySize) {
  ExpectValues({
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&HFFFF", -1},
      {"&hffff", -1},
      {"&H10000", 65536},
      {"&HFFFFFFFF", 4294967295.0},
      {"&H100000000", 0},
      {"&H00000000000000000001", 1},
      {"&O177777", -1},
      {"&o17", 15},
      {"&O200000", 65536},
      {"&O37777777777", 4294967295.0},
      {"&O40000000000", 0},
      {"&", 0},
      {"&H", 0},
      {"&HG", 0},
      {"&8", 0},
      {"& H10", 0},  // nothing is skipped after the "&"
      {"&H1G2", 1},
      {"&178", 15},
  });
}

TEST(NumberReaderTest, CharacterCodeForms) {
  ExpectValues({
      {"&J2121", 256},
      {"&J2122", 257},
      {"&J2221", 350},
      {"&J7E7E", 9091},
      {"&j7e7e", 9091},
      {"&J21215", 256},  // four digits, and the rest is ignored
      {"&K0101", 256},
      {"&K0201", 350},
      {"&K9494", 9091},
      {"&J2121%", 256},
      {"&K0101&", 256},
  });
  ExpectErrors({
      {"&J", 2},
      {"&J212", 2},
      {"&J2020", 2},
      {"&J217F", 2},
      {"&J21G1", 2},
      {"&J21 21", 2},
      {"&K01", 2},
      {"&K0100", 2},
      {"&K9501", 2},
      {"&K0195", 2},
      {"&K01A1", 2},
  });
}

TEST(NumberReaderTest, TypeMarks) {
  ExpectValues({
      {"5!", 5},
      {"5#", 5},
      {"2.5#", 2.5},
      {"1E3!", 1000},
      {"5 %", 5},
      {"5 x%", 5},
      {"%", 0},
      {"32767%", 32767},
      {"-32768%", -32768},
      {"2147483647&", 2147483647.0},
      {"-2147483648&", -2147483648.0},
      {"5&H10", 5},
      {"&HFFFF%", -1},
      {"&HFFFF&", 65535},
      {"&H7FFFFFFF&", 2147483647.0},
      {"&H10!", 16},
      {"&H10 %", 16},  // after a radix form only a mark right after the digits counts
      {"&!", 0},
  });
  ExpectErrors({
      {"32768%", 13},
      {"-32769%", 13},
      {"1.0%", 13},
      {"1E2%", 13},
      {"1E%", 13},
      {".%", 13},
      {"2147483648&", 13},
      {"-2147483649&", 13},
      {"1.5&", 13},
      {"&H10000%", 13},
      {"&H80000000&", 13},
      {"&H100000000%", 13},
      {"&H%", 13},
      {"&%", 13},
      {"&&", 13},
  });
}

TEST(NumberReaderTest, AFailureEndsTheRunWithItsReport) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"1E39", "計算結果がオーバーフローしました(ERR=6)"},
      {"1.5%", "変数,式の型が一致しません(ERR=13)"},
      {"&J21", "構文に誤りがあります(ERR=2)"},
  };
  for (const auto& c : cases) {
    const Reading reading = ReadStored(c.text);
    EXPECT_NE(testing::FromShiftJis(reading.console).find(c.message), std::string::npos)
        << "text: \"" << c.text << "\"";
    EXPECT_TRUE(std::isnan(reading.value)) << "the reader returned after " << c.text;
  }
}

}  // namespace
}  // namespace tambriol::app
