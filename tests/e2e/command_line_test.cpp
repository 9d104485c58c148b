// The command line of the real binary: --help and --version alone answer and touch
// nothing; every other command line is ignored and the run archives as always.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"

namespace tambriol::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Pair;
using ::testing::StartsWith;

std::string State(const std::string& date, const std::string& number) {
  return "DATE=" + date + "\r\nNUM=" + number + "\r\n";
}

// A log directory that a run would change: CONSOLE to archive, a state file to replace.
void MakeLogDirectory(const ScratchDirectory& dir, const std::string& today) {
  dir.Write("TAMBRIOL.INI", State(today, "004"));
  dir.Write("CONSOLE", "log\n");
}

struct FileIdentity {
  ino_t inode = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A state file rewritten with the same bytes is still a new file or a new write.
FileIdentity IdentityOf(const ScratchDirectory& dir, const std::string& name) {
  struct stat status {};
  if (stat((dir.path() / name).c_str(), &status) != 0) return {};
  return {status.st_ino, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

TEST(CommandLine, HelpPrintsAnAsciiUsageTextAndTouchesNothing) {
  const ScratchDirectory dir;
  MakeLogDirectory(dir, TodayStamp());
  const auto before = dir.Snapshot();
  const FileIdentity state_before = IdentityOf(dir, "TAMBRIOL.INI");

  const BinaryOutcome help = RunBinary(dir.path(), {"--help"});

  EXPECT_EQ(help.exit_status, 0);
  EXPECT_THAT(help.output, StartsWith("Usage: tambriol\n"));
  EXPECT_THAT(help.output, HasSubstr("--version"));
  EXPECT_TRUE(std::all_of(help.output.begin(), help.output.end(), [](unsigned char c) {
    return c == '\n' || (c >= 0x20 && c < 0x7F);
  })) << help.output;
  EXPECT_EQ(dir.Snapshot(), before);
  EXPECT_EQ(IdentityOf(dir, "TAMBRIOL.INI"), state_before);
}

TEST(CommandLine, VersionPrintsTheVersionAndTouchesNothing) {
  const ScratchDirectory dir;
  MakeLogDirectory(dir, TodayStamp());
  const auto before = dir.Snapshot();
  const FileIdentity state_before = IdentityOf(dir, "TAMBRIOL.INI");

  const BinaryOutcome version = RunBinary(dir.path(), {"--version"});

  EXPECT_EQ(version.exit_status, 0);
  EXPECT_THAT(version.output, MatchesRegex("tambriol [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  EXPECT_EQ(dir.Snapshot(), before);
  EXPECT_EQ(IdentityOf(dir, "TAMBRIOL.INI"), state_before);
}

// Answering needs no log directory at all: no state file, no report.
TEST(CommandLine, HelpAndVersionAnswerWhereARunWouldFail) {
  const ScratchDirectory dir;
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    const BinaryOutcome outcome = RunBinary(dir.path(), {word});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_THAT(outcome.output, StartsWith(std::string(word) == "--help" ? "Usage:" : "tambriol "));
    EXPECT_TRUE(dir.Snapshot().empty());
  }
}

// Callers that pass something today keep the run they get today.
TEST(CommandLine, EveryOtherCommandLineIsIgnored) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"-h"},
      {"/?"},
      {"--HELP"},
      {"--help="},
      {"--help", "--version"},
      {"-version"},
      {"--version", "x"},
      {"--"},
      {""},
      {"anything-else"},
  };
  for (const auto& arguments : command_lines) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ScratchDirectory dir;
    const std::string today = TodayStamp();
    MakeLogDirectory(dir, today);

    const BinaryOutcome run = RunBinary(dir.path(), arguments);
    if (TodayStamp() != today) GTEST_SKIP() << "the date changed during the test";

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_THAT(dir.Snapshot(), ElementsAre(Pair(today + ".005", "log\n"),
                                            Pair("TAMBRIOL.INI", State(today, "005"))));
  }
}

}  // namespace
}  // namespace tambriol::testing
