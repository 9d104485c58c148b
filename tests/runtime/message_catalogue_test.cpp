// The catalogue's Shift-JIS bytes against the texts users see, read back as CP932.

#include "runtime/message_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "tests/support/simulated_run.h"

namespace tambriol::runtime {
namespace {

struct ExpectedText {
  FailureCode key;
  std::string_view utf8;
};

// Note the half-width middle dot in 52 and 70 and the ASCII blanks in 11, 55 and 57.
constexpr ExpectedText kExpected[] = {
    {0x1002, "構文に誤りがあります(ERR=2)"},
    {0x1005, "引数が許される範囲ではありません(ERR=5)"},
    {0x1006, "計算結果がオーバーフローしました(ERR=6)"},
    {0x1007, "メモリが足りません(ERR=7)"},
    {0x100B, "0 で除算しました(ERR=11)"},
    {0x100D, "変数,式の型が一致しません(ERR=13)"},
    {0x100E, "文字領域が足りません(ERR=14)"},
    {0x1010, "文字式が複雑すぎます(ERR=16)"},
    {0x1018, "デバイスから応答がありません(ERR=24)"},
    {0x1019, "デバイスが異常です(ERR=25)"},
    {0x101B, "用紙がありません(ERR=27)"},
    {0x1034, "ファイル名･ファイル番号が不適切です(ERR=52)"},
    {0x1035, "ファイルが見つかりません(ERR=53)"},
    {0x1036, "ファイルモードが不適切です(ERR=54)"},
    {0x1037, "既に OPEN されています(ERR=55)"},
    {0x1039, "I/O デバイス に異常があります(ERR=57)"},
    {0x103A, "既にファイルが存在します(ERR=58)"},
    {0x103D, "ディスクに書き込むスペースがありません(ERR=61)"},
    {0x103E, "ファイルの終わりに達しました(ERR=62)"},
    {0x1040, "ファイル名が不適切です(ERR=64)"},
    {0x1043, "ファイルが多すぎます(ERR=67)"},
    {0x1044, "デバイスが準備されていません(ERR=68)"},
    {0x1046, "ファイル･ディスクが書き込み禁止です(ERR=70)"},
    {0x1047, "ディスクが準備されていません(ERR=71)"},
    {0x1048, "ディスクが異常です(ERR=72)"},
    {0x104A, "ディスク間での名前の変更はできません(ERR=74)"},
    {0x104B, "パス名が不適切です(ERR=75)"},
    {0x104C, "パス名が見つかりません(ERR=76)"},
    {0x10FF, "未定義のエラーが発生しました(ERR=\?\?)"},
    {0x8007, "何かキーを押してください"},
    {0x8008, "\r\n"},
    {0x800B, "module="},
    {0x800C, " at address "},
    {0x9800, "MS-DOS 2.10 以降が必要です"},
    {0x9802, "メモリが足りません"},
};

TEST(MessageCatalogueTest, EveryTextDecodesToWhatTheUserReads) {
  for (const ExpectedText& expected : kExpected) {
    SCOPED_TRACE(::testing::Message() << std::hex << expected.key);
    EXPECT_EQ(testing::FromShiftJis(CatalogueText(expected.key)), expected.utf8);
  }
}

TEST(MessageCatalogueTest, HoldsNoTextBeyondTheKnownOnes) {
  std::set<FailureCode> known;
  for (const ExpectedText& expected : kExpected) known.insert(expected.key);
  for (const CatalogueEntry& entry : Catalogue()) {
    EXPECT_TRUE(known.contains(entry.key)) << "unexpected key " << std::hex << entry.key;
  }
  EXPECT_EQ(Catalogue().size(), known.size());
}

TEST(MessageCatalogueTest, FailureTextReadsABareNumberAsARunTimeError) {
  struct Case {
    FailureCode code;
    FailureCode shown;
  };
  constexpr Case kCases[] = {
      {53, 0x1035},      // high byte 0 is the run-time error group
      {0x1035, 0x1035},  //
      {0x9802, 0x9802},  // start-up failures keep their group
      {0, 0x10FF},       // no text of its own: the text of 255
      {200, 0x10FF},     //
      {0x1001, 0x10FF},  //
      {0x9801, 0x10FF},  //
      {0x8007, 0x8007},  // labels are found like any other key
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FailureText(c.code), CatalogueText(c.shown));
  }
}

}  // namespace
}  // namespace tambriol::runtime
