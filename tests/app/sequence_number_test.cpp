// The sequence number and its text, and the archive name they make, from the stored
// texts through to the twelve characters.

#include "app/sequence_number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/archive_name.h"
#include "app/number_reader.h"
#include "runtime/text.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::app {
namespace {

using runtime::Text;

// Runs `body` as a program on a fresh machine and expects a good end.
template <typename Body>
void RunGood(Body&& body) {
  platform::SimulatedDos dos;
  dos.SetConsole(false, false);  // a failure then ends without waiting for a key
  EXPECT_EQ(testing::RunProgram(dos, body).exit_code, 0);
}

TEST(NextSequenceNumberTest, CountsOnOnlyWhenTheDatesMatchByteForByte) {
  struct Case {
    std::string stored_date;
    float stored_number;
    float expected;
  };
  const std::vector<Case> cases = {
      {"24-03-15", 4.0F, 5.0F},
      {"24-03-16", 4.0F, 1.0F},
      {"24-03-15 ", 4.0F, 1.0F},
      {" 24-03-15", 4.0F, 1.0F},
      {"2024-03-15", 4.0F, 1.0F},
      {"24/03/15", 4.0F, 1.0F},
      {"", 4.0F, 1.0F},
      {"24-03-15", 0.0F, 1.0F},
      {"24-03-15", 999.0F, 1000.0F},
      {"24-03-15", -1.0F, 0.0F},
      {"24-03-15", -5.0F, -4.0F},
      {"24-03-15", 9.5F, 10.5F},
      {"24-03-15", 16777216.0F, 16777216.0F},  // the 1 is lost, ties to even
      {"24-03-15", 16777218.0F, 16777220.0F},
      {"24-03-15", 3.4028235e38F, 3.4028235e38F},
  };
  RunGood([&] {
    const Text stamp("24-03-15");
    for (const auto& c : cases) {
      EXPECT_EQ(NextSequenceNumber(stamp, Text(c.stored_date), c.stored_number), c.expected)
          << "\"" << c.stored_date << "\" " << c.stored_number;
    }
  });
}

TEST(SequenceTextTest, WorkedExamples) {
  struct Case {
    float number;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1.0F, "001"},     {9.0F, "009"},   {10.0F, "010"},   {42.0F, "042"},   {99.0F, "099"},
      {100.0F, "100"},   {999.0F, "999"}, {1000.0F, "000"}, {1001.0F, "001"}, {12346.0F, "346"},
      {1e7F, "+07"},     {0.0F, "000"},   {-4.0F, "004"},   {-19.0F, "009"},  {3.5F, "005"},
      {0.5F, "005"},     {13.25F, "025"}, {10.5F, "0.5"},   {100.5F, "0.5"},  {-0.0F, "000"},
      {-1000.0F, "000"}, {99.5F, "0.5"},
  };
  RunGood([&] {
    for (const auto& c : cases) {
      EXPECT_EQ(SequenceText(c.number).bytes(), c.text) << c.number;
    }
  });
}

TEST(ArchiveNameTest, JoinsStampPointAndSequenceText) {
  RunGood([] {
    const Text name = ArchiveName(Text("24-03-15"), Text("001"));
    EXPECT_EQ(name.bytes(), "24-03-15.001");
    EXPECT_EQ(name.size(), 12U);
  });
}

// The whole chain on a matching date, from the stored number text to the name.
TEST(ArchiveNameTest, FromTheStoredNumberTextToTheName) {
  struct Case {
    std::string stored_number;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"004", "24-03-15.005"},
      {"", "24-03-15.001"},
      {"999", "24-03-15.000"},
      {"000", "24-03-15.001"},
      {"12345", "24-03-15.346"},
      {"9999999", "24-03-15.+07"},
      {"2.5", "24-03-15.005"},
      {"9.5", "24-03-15.0.5"},
      {"-5", "24-03-15.004"},
      {"-1", "24-03-15.000"},
      {"5E", "24-03-15.001"},
      {"abc", "24-03-15.001"},
      {"\x82\x50\x82\x51", "24-03-15.013"},
      {"&H10", "24-03-15.017"},
  };
  RunGood([&] {
    const Text stamp("24-03-15");
    for (const auto& c : cases) {
      const float stored = StoredNumber(ReadNumber(Text(c.stored_number)));
      const float sequence = NextSequenceNumber(stamp, Text("24-03-15"), stored);
      EXPECT_EQ(ArchiveName(stamp, SequenceText(sequence)).bytes(), c.name)
          << "\"" << c.stored_number << "\"";
    }
  });
}

// The number is read before the dates are compared: a bad one ends even a new date.
TEST(ArchiveNameTest, AnUnreadableStoredNumberEndsTheRunOnAnyDate) {
  for (const char* stored_date : {"24-03-15", "24-03-14"}) {
    platform::SimulatedDos dos;
    dos.SetConsole(false, false);  // a failure then ends without waiting for a key
    bool named = false;
    const auto outcome = testing::RunProgram(dos, [&] {
      const Text stamp("24-03-15");
      const float stored = StoredNumber(ReadNumber(Text("1E39")));
      SequenceText(NextSequenceNumber(stamp, Text(stored_date), stored));
      named = true;
    });
    EXPECT_EQ(outcome.exit_code, 6) << stored_date;
    EXPECT_FALSE(named) << stored_date;
  }
}

}  // namespace
}  // namespace tambriol::app
