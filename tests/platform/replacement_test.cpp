// The replacing protocol over a scripted site: the names it gives and clears, its
// tries past names in use, and the order in which it writes a file in place, judged
// by the program's own reader of the state file.

#include "platform/replacement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/state_file.h"
#include "tests/files/channel_test_support.h"
#include "tests/support/simulated_dos.h"

namespace tambriol::platform {
namespace {

constexpr HostError kTaken = 17;
constexpr HostError kRefused = 13;
constexpr HostError kFull = 27;

// Keeps a log of every step, and plays a directory and an old file of `old_size` bytes.
struct Log {
  std::vector<std::string> steps;
  std::set<std::string> names;  // suffixes in the directory
  int taken_before_free = 0;
  bool random = true;
  bool in_place = false;
  HostError take_over = 0;
  std::string old_bytes;
  // In place: the bytes that may still be written before a write fails, and the old
  // file as it was after each byte written and each cut.
  std::size_t room = std::numeric_limits<std::size_t>::max();
  std::vector<std::string> snapshots;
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
  HostError ReadAt(std::span<std::uint8_t> buffer, std::uint64_t offset,
                   std::size_t& got) override {
    const std::string part = log_.old_bytes.substr(std::min(offset, Size()), buffer.size());
    std::copy(part.begin(), part.end(), buffer.begin());
    got = part.size();
    return 0;
  }
  HostError WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                    std::size_t& stored) override {
    log_.steps.push_back("write at " + std::to_string(offset) + " " + std::to_string(bytes.size()));
    // One byte at a time, as a write that stops anywhere leaves it.
    for (stored = 0; stored < bytes.size(); ++stored) {
      if (log_.room == 0) return kFull;
      --log_.room;
      const std::size_t at = offset + stored;
      if (log_.old_bytes.size() <= at) log_.old_bytes.resize(at + 1);
      log_.old_bytes[at] = static_cast<char>(bytes[stored]);
      log_.snapshots.push_back(log_.old_bytes);
    }
    return 0;
  }
  HostError Cut(std::uint64_t length) override {
    log_.old_bytes.resize(length);
    log_.snapshots.push_back(log_.old_bytes);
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
Placed Replace(Log& log, const std::string& bytes) {
  Replacement replacement(std::make_unique<ScriptedSite>(log));
  EXPECT_EQ(replacement.Make(), 0U);
  std::size_t stored = 0;
  EXPECT_EQ(replacement.Write(Bytes(bytes), stored), 0U);
  EXPECT_EQ(stored, bytes.size());
  EXPECT_EQ(replacement.MakeDurable(), 0U);
  return replacement.PutInPlace();
}

constexpr char kNewState[] = "DATE=24-03-15\r\nNUM=004\r\n";

// The names a next run looks for are worked out again from the text: they must stay
// the bits the runs of earlier builds gave them, piece by piece or whole.
TEST(NameBitsTest, AreTheBitsEarlierBuildsGaveAndTheSameByPieces) {
  const std::string state = "DATE=24-03-15\r\nNUM=004\r\n";
  EXPECT_EQ(NameBitsOf("record 0.0 of " + state), 0x125CA46113BC7D3AULL);
  EXPECT_EQ(NameBitsOf("record 12.2 of " + state), 0x92C103AF2B479D3DULL);
  EXPECT_EQ(NameBitsOf(""), 0xF52A15E9A9B5E89BULL);
  for (const unsigned generation : {0U, 9U, 10U, 63U, 4294967295U}) {
    const std::string whole = "record " + std::to_string(generation) + ".1 of " + state;
    EXPECT_EQ(NameBitsOfPieces()
                  .Add("record ")
                  .Add(std::to_string(generation))
                  .Add(".")
                  .Add("1")
                  .Add(" of ")
                  .Add(state)
                  .Bits(),
              NameBitsOf(whole))
        << whole;
  }
}

TEST(ReplacementTest, NewFileIsWrittenFlushedAndRenamedOverTheOldOne) {
  Log log;
  const Placed placed = Replace(log, kNewState);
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
    log.names = ours;
    log.names.insert(others.begin(), others.end());
    Replacement replacement(std::make_unique<ScriptedSite>(log), /*clear_leftovers=*/allowed);
    ASSERT_EQ(replacement.Make(), 0U);
    // Only once the new contents are in place.
    for (const std::string& name : ours) EXPECT_EQ(log.names.count(name), 1U) << name;
    ASSERT_EQ(replacement.PutInPlace().error, 0U);
    for (const std::string& name : ours)
      EXPECT_EQ(log.names.count(name), allowed ? 0U : 1U) << name;
    for (const std::string& name : others) EXPECT_EQ(log.names.count(name), 1U) << name;
  }
}

// What the program's reader of the state file makes of these bytes: its date and
// number, or the error it stops with.
std::string ReadAsStateFile(const std::string& bytes) {
  SimulatedDos dos;
  dos.SetFile("TAMBRIOL.INI", bytes);
  std::string state;
  const int failure = files::RunForError(dos, [&] {
    const files::StoredState stored = files::ReadStateFile();
    state =
        "DATE=" + std::string(stored.date.bytes()) + " NUM=" + std::string(stored.number.bytes());
  });
  return failure == 0 ? state : "error " + std::to_string(failure);
}

// Old files of every shape a reader accepts: as written, longer, with old bytes after
// an end-of-file mark, shorter than the new state, a last line that an LF would leave
// open, and one that ends in a CR alone.
std::vector<std::string> OldStateFiles() {
  using namespace std::string_literals;
  return {
      "DATE=24-03-14\r\nNUM=003\r\n",
      "; set up by hand\r\nDATE=24-03-14\r\nNUM=003\r\nDATE=24-03-14\r\nNUM=009\r\n",
      "DATE=24-03-14\r\nNUM=003\r\n\x1A"s +
          "DATE=99-99-99\r\nNUM=999\r\nDATE=99-99-98\r\nNUM=998\r\nDATE=99-99-97\r\n",
      "DATE=24-03-14\x1A\r\nNUM=003\r\n",
      "DATE=24-3-14\rNUM=3\r",
      "NUM=003\r\nDATE=24-03-14\n",
      "DATE=24-03-14\r\nNUM=003\n\r",
      "\r\n",
  };
}

// Every byte of every write is a place where a kill or a crash may stop the writing:
// the reader finds the old state or the new one at each, and the new one at the end.
TEST(ReplacementTest, InPlaceEveryByteWrittenLeavesTheOldStateOrTheNew) {
  const std::string new_state = ReadAsStateFile(kNewState);
  for (const std::string& old_bytes : OldStateFiles()) {
    SCOPED_TRACE(old_bytes);
    const std::string old_state = ReadAsStateFile(old_bytes);
    Log log;
    log.in_place = true;
    log.old_bytes = old_bytes;
    const Placed placed = Replace(log, kNewState);
    EXPECT_TRUE(placed.replaced);
    EXPECT_EQ(placed.error, 0U);
    EXPECT_EQ(log.old_bytes, kNewState);
    bool opened = false;  // once the new state reads, the old one never comes back
    for (const std::string& snapshot : log.snapshots) {
      const std::string read = ReadAsStateFile(snapshot);
      if (read == new_state) opened = true;
      EXPECT_EQ(read, opened ? new_state : old_state) << snapshot;
    }
  }
}

// Before the log's rename only what no reader sees is written, and flushed; after it,
// one byte opens the new state, and the file is made the new state alone.
TEST(ReplacementTest, InPlaceTheRoomIsTakenBeforeThePlacingAndOneByteOpensIt) {
  Log log;
  log.in_place = true;
  log.old_bytes = "DATE=24-03-14\r\nNUM=003\r\n";
  Replacement replacement(std::make_unique<ScriptedSite>(log));
  ASSERT_EQ(replacement.Make(), 0U);
  std::size_t stored = 0;
  ASSERT_EQ(replacement.Write(Bytes(kNewState), stored), 0U);
  ASSERT_EQ(replacement.MakeDurable(), 0U);
  const std::vector<std::string> made_ready(log.steps.begin() + 1, log.steps.end());
  EXPECT_EQ(made_ready, (std::vector<std::string>{"write at 24 27", "flush old"}));
  log.steps.clear();
  EXPECT_EQ(replacement.PutInPlace().error, 0U);
  EXPECT_EQ(log.steps, (std::vector<std::string>{"write at 24 1", "flush old", "write at 0 24",
                                                 "flush old", "cut 24", "flush old", "close old"}));
}

// A write cut short at any byte (a full disk, a file size limit) stores nothing, and
// the abandoned file is the old one again, its length included.
TEST(ReplacementTest, InPlaceAShortWriteStoresNothingAndTheOldFileComesBack) {
  const std::string old_bytes = "DATE=24-03-14\r\nNUM=003\r\n";
  for (std::size_t room = 0; room < 27; ++room) {
    SCOPED_TRACE(room);
    Log log;
    log.in_place = true;
    log.old_bytes = old_bytes;
    log.room = room;
    {
      Replacement replacement(std::make_unique<ScriptedSite>(log));
      ASSERT_EQ(replacement.Make(), 0U);
      std::size_t stored = 99;
      EXPECT_EQ(replacement.Write(Bytes(kNewState), stored), kFull);
      EXPECT_EQ(stored, 0U);
      replacement.Abandon();
    }
    EXPECT_EQ(log.old_bytes, old_bytes);
  }
}

}  // namespace
}  // namespace tambriol::platform
