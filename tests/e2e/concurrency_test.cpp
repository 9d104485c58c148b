// Many runs at once in one log directory while new log files keep appearing: runs
// take turns, so none fails for the timing alone, no log is ever lost or
// overwritten, and the state file is always whole and names the last archive.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/binary_run.h"

namespace tambriol::testing {
namespace {

std::string ReadIfPresent(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ConcurrencyTest, EveryLogEndsUpInExactlyOnePlace) {
  // qemu-user 7.2 now and then leaves a child forked while other threads run hung
  // before its exec; the turns the runs take are the kernel's locks, the same on
  // every architecture.
  if (std::getenv("TAMBRIOL_EMULATOR") != nullptr) {
    GTEST_SKIP() << "under a user-mode emulator a fork beside running threads can hang";
  }
  constexpr int kRunners = 8;
  constexpr int kRunsEach = 40;
  const ScratchDirectory dir;
  const std::string today = TodayStamp();
  dir.Write("TAMBRIOL.INI", "DATE=" + today + "\r\nNUM=000\r\n");
  const std::regex whole_state("DATE=\\d\\d-\\d\\d-\\d\\d\r\nNUM=\\d\\d\\d\r\n");

  std::atomic<bool> done{false};
  std::atomic<int> logs_made{0};
  std::atomic<int> torn_states{0};
  std::map<int, int> statuses;
  std::mutex statuses_mutex;

  // A new CONSOLE appears whenever the last one was archived; link() never
  // replaces one that is still there.
  std::thread producer([&] {
    const auto console = dir.path() / "CONSOLE";
    while (!done) {
      const int n = logs_made;
      const auto staged = dir.path() / ("staged-" + std::to_string(n));
      std::ofstream(staged, std::ios::binary) << "log " << n << "\n";
      if (link(staged.c_str(), console.c_str()) == 0) ++logs_made;
      std::filesystem::remove(staged);
      std::this_thread::yield();
    }
  });
  std::thread watcher([&] {
    while (!done) {
      if (!std::regex_match(ReadIfPresent(dir.path() / "TAMBRIOL.INI"), whole_state)) ++torn_states;
    }
  });
  std::vector<std::thread> runners;
  for (int r = 0; r < kRunners; ++r) {
    runners.emplace_back([&] {
      for (int i = 0; i < kRunsEach; ++i) {
        const BinaryOutcome outcome = RunBinary(dir.path());
        const std::lock_guard lock(statuses_mutex);
        ++statuses[outcome.exit_status];
      }
    });
  }
  for (auto& runner : runners) runner.join();
  done = true;
  producer.join();
  watcher.join();
  if (TodayStamp() != today) GTEST_SKIP() << "the date changed during the test";

  EXPECT_EQ(torn_states, 0);
  // A run that comes after the last log was taken finds none (53); nothing else fails.
  for (const auto& [status, count] : statuses) {
    EXPECT_TRUE(status == 0 || status == 53) << status << " x" << count;
  }
  EXPECT_GT(statuses[0], 0);

  std::multiset<std::string> seen;
  const std::regex archive_name(today + "\\.(\\d\\d\\d)");
  int archives = 0;
  int highest = 0;
  for (const auto& [name, bytes] : dir.Snapshot()) {
    if (name == "TAMBRIOL.INI" || name.starts_with("staged-")) continue;
    std::smatch number;
    if (std::regex_match(name, number, archive_name)) {
      ++archives;
      highest = std::max(highest, std::stoi(number[1].str()));
    } else {
      EXPECT_EQ(name, "CONSOLE");
    }
    seen.insert(bytes);
  }
  for (int n = 0; n < logs_made; ++n) {
    EXPECT_EQ(seen.count("log " + std::to_string(n) + "\n"), 1U) << "log " << n;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(logs_made.load()));
  // Every good run made one archive, each counting on from the one before.
  EXPECT_EQ(archives, statuses[0]);
  EXPECT_EQ(highest, archives);
  std::string last = std::to_string(highest);
  last.insert(0, 3 - std::min<std::size_t>(last.size(), 3), '0');
  EXPECT_EQ(dir.Read("TAMBRIOL.INI"), "DATE=" + today + "\r\nNUM=" + last + "\r\n");
}

}  // namespace
}  // namespace tambriol::testing
