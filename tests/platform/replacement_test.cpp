// The replacing protocol over a scripted site: the names it gives and clears, its
// tries past names in use, and the order in which it writes a file in place.

#include "platform/replacement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tambriol::platform {
namespace {

constexpr HostError kTaken = 17;
constexpr HostError kRefused = 13;

// Keeps a log of every step, and plays a directory and an old file of `old_size` bytes.
struct Log {
  std::vector<std::string> steps;
  std::set<std::string> names;  // suffixes in the directory
  int taken_before_free = 0;
  bool random = true;
  bool may_clear = false;
  bool in_place = false;
  HostError take_over = 0;
  std::string old_bytes;
};

class ScriptedSite final : public ReplacementSite, private InPlaceFile {
 public:
  explicit ScriptedSite(Log& log) : log_(log) {}

  bool FillRandom(std::span<std::uint8_t> bytes) override {
    for (std::uint8_t& byte : bytes) byte = 0xAB;
    return log_.random;
  }
  HostError MakeNew(std::string_view suffix, bool& taken) override {
    log_.steps.push_back("make " + std::string(suffix));
    taken = log_.taken_before_free > 0;
    if (taken) {
      --log_.taken_before_free;
      return kTaken;
    }
    if (log_.in_place) return kRefused;
    log_.names.insert(std::string(suffix));
    current_ = std::string(suffix);
    return 0;
  }
  HostError WriteNew(std::span<const std::uint8_t> bytes, std::size_t& stored) override {
    stored = bytes.size();
    log_.steps.push_back("write " + std::to_string(bytes.size()));
    return 0;
  }
  HostError TakeOverAttributes() override {
    log_.steps.emplace_back("attributes");
    return log_.take_over;
  }
  HostError FlushNew() override { return Step("flush new"); }
  HostError CloseNew() override { return Step("close new"); }
  HostError RenameNewOver() override {
    log_.names.erase(current_);
    return Step("rename over");
  }
  HostError FlushDirectory() override { return Step("flush directory"); }
  void RemoveNew() override {
    log_.names.erase(current_);
    Step("remove new");
  }
  [[nodiscard]] bool MayClearLeftovers() const override { return log_.may_clear; }
  void ListSuffixes(std::size_t /*suffix_length*/,
                    const std::function<void(std::string_view)>& visit) override {
    const std::set<std::string> names = log_.names;
    for (const std::string& name : names) visit(name);
  }
  void RemoveLeftover(std::string_view suffix) override {
    log_.names.erase(std::string(suffix));
    log_.steps.push_back("remove " + std::string(suffix));
  }
  InPlaceFile* InPlace(HostError making_error) override {
    return making_error == kRefused ? this : nullptr;
  }

 private:
  [[nodiscard]] std::uint64_t Size() const override { return log_.old_bytes.size(); }
  HostError WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                    std::size_t& stored) override {
    const std::string text(bytes.begin(), bytes.end());
    if (log_.old_bytes.size() < offset + text.size()) log_.old_bytes.resize(offset + text.size());
    log_.old_bytes.replace(offset, text.size(), text);
    stored = bytes.size();
    log_.steps.push_back("write at " + std::to_string(offset) + " " + std::to_string(text.size()));
    return 0;
  }
  HostError Cut(std::uint64_t length) override {
    log_.old_bytes.resize(length);
    return Step("cut " + std::to_string(length));
  }
  HostError Flush() override { return Step("flush old"); }
  HostError Close() override { return Step("close old"); }

  HostError Step(const std::string& step) {
    log_.steps.push_back(step);
    return 0;
  }

  Log& log_;
  std::string current_;
};

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Make, write, flush and put in place, as the replacing writer drives it.
NewFile::Placed Replace(Log& log, const std::string& bytes) {
  Replacement replacement(std::make_unique<ScriptedSite>(log));
  EXPECT_EQ(replacement.Make(), 0U);
  std::size_t stored = 0;
  EXPECT_EQ(replacement.Write(Bytes(bytes), stored), 0U);
  EXPECT_EQ(stored, bytes.size());
  EXPECT_EQ(replacement.MakeDurable(), 0U);
  return replacement.PutInPlace();
}

constexpr char kNewState[] = "DATE=24-03-15\r\nNUM=004\r\n";

TEST(ReplacementTest, NewFileIsWrittenFlushedAndRenamedOverTheOldOne) {
  Log log;
  const NewFile::Placed placed = Replace(log, kNewState);
  EXPECT_TRUE(placed.replaced);
  EXPECT_EQ(placed.error, 0U);
  EXPECT_EQ(log.steps,
            (std::vector<std::string>{"make .tmp-abababababababab", "attributes", "write 24",
                                      "flush new", "close new", "rename over", "flush directory"}));
  EXPECT_TRUE(log.names.empty());
}

TEST(ReplacementTest, NamesInUseAreSteppedPastAndTheTriesEnd) {
  Log log;
  log.taken_before_free = 2;
  Replace(log, kNewState);
  ASSERT_GE(log.steps.size(), 3U);
  EXPECT_EQ(log.steps[0], "make .tmp-abababababababab");
  EXPECT_EQ(log.steps[1], "make .tmp-abababababababac");
  EXPECT_EQ(log.steps[2], "make .tmp-abababababababad");

  Log crowded;
  crowded.taken_before_free = 1000;
  Replacement replacement(std::make_unique<ScriptedSite>(crowded));
  EXPECT_EQ(replacement.Make(), kTaken);
  EXPECT_EQ(crowded.steps.size(), 100U);
}

TEST(ReplacementTest, AFileWhoseAttributesCannotBeTakenOverIsRemoved) {
  Log log;
  log.take_over = 1;
  Replacement replacement(std::make_unique<ScriptedSite>(log));
  EXPECT_EQ(replacement.Make(), 1U);
  EXPECT_EQ(log.steps.back(), "remove new");
  EXPECT_TRUE(log.names.empty());
}

TEST(ReplacementTest, AbandonedOrDestroyedBeforeThePlacingRemovesTheNewFile) {
  Log log;
  {
    Replacement replacement(std::make_unique<ScriptedSite>(log));
    ASSERT_EQ(replacement.Make(), 0U);
    ASSERT_EQ(log.names.size(), 1U);
  }
  EXPECT_TRUE(log.names.empty());
}

TEST(ReplacementTest, OnlyNamesOfTheOwnPatternAreClearedAndOnlyWhenAllowed) {
  const std::set<std::string> ours = {".tmp-0123456789abcdef", ".tmp-12-0", ".tmp-4242-99"};
  const std::set<std::string> others = {".tmp-0123456789ABCDEF",
                                        ".tmp-0123456789abcde",
                                        ".tmp-0123456789abcdef0",
                                        ".tmp-",
                                        ".tmp-12-",
                                        ".tmp--3",
                                        ".bak",
                                        ".tmp-12-3x",
                                        "x.tmp-0123456789abcdef"};
  for (const bool allowed : {false, true}) {
    Log log;
    log.may_clear = allowed;
    log.names = ours;
    log.names.insert(others.begin(), others.end());
    Replacement replacement(std::make_unique<ScriptedSite>(log));
    ASSERT_EQ(replacement.Make(), 0U);
    // Only once the new contents are in place.
    for (const std::string& name : ours) EXPECT_EQ(log.names.count(name), 1U) << name;
    ASSERT_EQ(replacement.PutInPlace().error, 0U);
    for (const std::string& name : ours)
      EXPECT_EQ(log.names.count(name), allowed ? 0U : 1U) << name;
    for (const std::string& name : others) EXPECT_EQ(log.names.count(name), 1U) << name;
  }
}

TEST(ReplacementTest, InPlaceTheOldTailIsHiddenByAMarkUntilTheCut) {
  struct Case {
    std::string old_bytes;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      // Longer: the mark follows the new bytes, and is flushed before the cut.
      {"DATE=24-03-14\r\nNUM=003\r\nDATE=24-03-14\r\nNUM=009\r\n",
       {"write at 0 25", "flush old", "cut 24", "flush old", "close old"}},
      // As long or shorter: nothing to hide and nothing to cut.
      {"DATE=24-03-14\r\nNUM=003\r\n", {"write at 0 24", "flush old", "close old"}},
      {"\r\n", {"write at 0 24", "flush old", "close old"}},
  };
  for (const Case& c : cases) {
    Log log;
    log.in_place = true;
    log.old_bytes = c.old_bytes;
    const NewFile::Placed placed = Replace(log, kNewState);
    EXPECT_TRUE(placed.replaced);
    std::vector<std::string> after_make(log.steps.begin() + 1, log.steps.end());
    EXPECT_EQ(after_make, c.steps) << c.old_bytes;
    EXPECT_EQ(log.old_bytes, kNewState);
  }
}

TEST(ReplacementTest, InPlaceCutShortAfterTheFirstFlushReadsAsTheNewState) {
  Log log;
  log.in_place = true;
  log.old_bytes = "DATE=24-03-14\r\nNUM=003\r\nDATE=24-03-14\r\nNUM=009\r\n";
  Replacement replacement(std::make_unique<ScriptedSite>(log));
  ASSERT_EQ(replacement.Make(), 0U);
  std::size_t stored = 0;
  ASSERT_EQ(replacement.Write(Bytes(kNewState), stored), 0U);
  ASSERT_EQ(replacement.MakeDurable(), 0U);
  // Killed here: what a reader meets before its end-of-file mark is the new state.
  EXPECT_EQ(log.old_bytes.substr(0, log.old_bytes.find('\x1A')), kNewState);
}

}  // namespace
}  // namespace tambriol::platform
