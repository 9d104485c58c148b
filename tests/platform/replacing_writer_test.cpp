// The one writer of files opened for writing, over a scripted replacement site: what
// each host's failures become, the same on every host.

#include "platform/replacing_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interrupt_vectors.h"
#include "platform/replacement.h"
#include "tests/platform/stand_in_test_support.h"

namespace tambriol::platform {
namespace {

using stand_in_test::Bytes;

constexpr HostError kFull = 1;    // what the fake host calls a full disk
constexpr HostError kDenied = 2;  // an access denial
constexpr HostError kBroken = 3;  // a device's I/O error

// A replacement site whose steps fail as scripted, and which says what became of the
// new file.
struct Script {
  HostError make = 0;
  bool make_fails_once = false;  // the next try would succeed
  HostError write = 0;
  HostError durable = 0;
  Placed placed{};  // the rename's error where not replaced, else the directory's flush's
  std::size_t stored_before_failure = 0;
  bool short_without_error = false;  // the write counts fewer bytes and says nothing
};
struct Outcome {
  int made = 0;
  std::string written;
  bool put_in_place = false;
  bool abandoned = false;
};

class ScriptedSite final : public ReplacementSite {
 public:
  ScriptedSite(const Script& script, Outcome& outcome) : script_(script), outcome_(outcome) {}
  bool FillRandom(std::span<std::uint8_t> /*bytes*/) override { return false; }
  HostError MakeNew(std::string_view /*suffix*/, bool& taken) override {
    taken = false;
    ++outcome_.made;
    return script_.make_fails_once && outcome_.made > 1 ? 0 : script_.make;
  }
  HostError WriteNew(std::span<const std::uint8_t> bytes, std::size_t& stored) override {
    const bool all = script_.write == 0 && !script_.short_without_error;
    stored = all ? bytes.size() : script_.stored_before_failure;
    outcome_.written.append(reinterpret_cast<const char*>(bytes.data()), stored);
    return script_.write;
  }
  HostError TakeOverAttributes() override { return 0; }
  HostError FlushNew() override { return script_.durable; }
  HostError CloseNew() override { return 0; }
  HostError RenameNewOver() override {
    if (!script_.placed.replaced && script_.placed.error != 0) return script_.placed.error;
    outcome_.put_in_place = true;
    return 0;
  }
  HostError FlushDirectory() override { return script_.placed.replaced ? script_.placed.error : 0; }
  void RemoveNew() override { outcome_.abandoned = true; }
  void ListSuffixes(std::size_t /*suffix_length*/,
                    const std::function<void(std::string_view)>& /*visit*/) override {}
  void RemoveLeftover(std::string_view /*suffix*/) override {}

 private:
  Script script_;
  Outcome& outcome_;
};

// Maps its errors as a real host does: a denial is code 5 with the "cannot make"
// extended error for a creation, an I/O error a critical write fault.
class FakeHost final : public HostFiles {
 public:
  bool WorkingDirectoryExists() override { return true; }
  void BeginFileWork() override {}
  void EndFileWork() override {}
  DosResult OpenReader(const std::string& /*path*/,
                       std::unique_ptr<HostReader>& /*reader*/) override {
    return DosResult::Failure(dos_error::kFileNotFound);
  }
  DosResult OpenWriter(const std::string& /*path*/, bool /*create*/,
                       WriterSite& /*writer*/) override {
    return DosResult::Failure(dos_error::kFileNotFound);
  }
  DosResult Rename(const std::string& /*old_path*/, const std::string& /*new_path*/) override {
    return DosResult::Failure(dos_error::kFileNotFound);
  }
  [[nodiscard]] DosFailure Map(HostError error, FileRequest request) const override {
    if (error == kBroken) return IoDeviceFailure(request);
    return {false, 0, dos_error::kAccessDenied, static_cast<std::uint16_t>(error + 0x50),
            error == kFull};
  }
};

class ReplacingWriterTest : public ::testing::Test {
 protected:
  ReplacingWriter& Writer(const Script& script, bool emptied = false) {
    writer_ = std::make_unique<ReplacingWriter>(
        std::make_unique<Replacement>(std::make_unique<ScriptedSite>(script, outcome_)), emptied,
        host_, failures_);
    return *writer_;
  }

  InterruptVectors vectors_{};
  RequestFailures failures_{vectors_};
  FakeHost host_;
  Outcome outcome_;
  std::unique_ptr<ReplacingWriter> writer_;
};

TEST_F(ReplacingWriterTest, CutWritesAndCloseReplaceTheFile) {
  ReplacingWriter& writer = Writer({});
  EXPECT_EQ(writer.Write({}).value, 0);
  EXPECT_EQ(writer.Write(Bytes("DATE=")).value, 5);
  EXPECT_EQ(writer.Write(Bytes("26-12-21")).value, 8);
  EXPECT_TRUE(writer.Close().ok());
  EXPECT_EQ(outcome_.made, 1);
  EXPECT_EQ(outcome_.written, "DATE=26-12-21");
  EXPECT_TRUE(outcome_.put_in_place);
}

TEST_F(ReplacingWriterTest, NothingWrittenLeavesTheOldFileUntouched) {
  EXPECT_TRUE(Writer({}).Close().ok());
  EXPECT_EQ(outcome_.made, 0);
  EXPECT_FALSE(outcome_.put_in_place);
}

TEST_F(ReplacingWriterTest, AnEmptiedFileIsReplacedAtTheCloseEvenWithNothingWritten) {
  EXPECT_TRUE(Writer({}, /*emptied=*/true).Close().ok());
  EXPECT_EQ(outcome_.made, 1);
  EXPECT_TRUE(outcome_.put_in_place);
}

// No room for the new file is a full disk, whatever the host: the cut holds it over
// to the first bytes, which come back short (61 to the caller), and the old file
// stays. The cut's try is the only one, also where a second one would have found room.
TEST_F(ReplacingWriterTest, NoRoomForTheNewFileIsAShortFirstWrite) {
  for (const bool once : {false, true}) {
    SCOPED_TRACE(once ? "no room at the cut only" : "no room at all");
    outcome_ = {};
    ReplacingWriter& writer = Writer({.make = kFull, .make_fails_once = once});
    const DosResult cut = writer.Write({});
    EXPECT_TRUE(cut.ok());
    EXPECT_EQ(cut.value, 0);
    const DosResult first = writer.Write(Bytes("DATE=26-12-21\r\n"));
    EXPECT_TRUE(first.ok());
    EXPECT_EQ(first.value, 0);
    EXPECT_EQ(outcome_.made, 1);
    EXPECT_EQ(outcome_.written, "");
    EXPECT_TRUE(writer.Close().ok());
    EXPECT_FALSE(outcome_.put_in_place);
  }
}

TEST_F(ReplacingWriterTest, FailuresKeepTheOldContentsAndSayWhichRequestFailed) {
  struct Case {
    const char* description;
    Script script;
    bool cut_first;
    bool write_ok;           // the write comes back (short) rather than failing
    std::uint16_t stored;    // what a short write reports
    std::uint16_t extended;  // what 59h says after a failure
    bool abandoned;
  };
  const Case cases[] = {
      {"denied when the cut makes the new file", {.make = kDenied}, true, false, 0, 0x52, false},
      {"denied when the first bytes make it", {.make = kDenied}, false, false, 0, 0x52, false},
      {"full disk while writing",
       {.write = kFull, .stored_before_failure = 3},
       true,
       true,
       3,
       0,
       true},
      {"full disk at the flush: nothing was stored", {.durable = kFull}, true, true, 0, 0, true},
      // A host's own last byte that did not fit, after every byte asked for.
      {"full disk with every byte counted: still short",
       {.write = kFull, .stored_before_failure = 9},
       true,
       true,
       0,
       0,
       true},
      {"fewer bytes and no error: a full disk all the same",
       {.stored_before_failure = 3, .short_without_error = true},
       true,
       true,
       3,
       0,
       true},
      {"device error while writing", {.write = kBroken}, true, false, 0, 0x13 + 0x0A, true},
      {"denied at the flush", {.durable = kDenied}, true, false, 0, 0x52, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    outcome_ = {};
    ReplacingWriter& writer = Writer(c.script);
    // The request that meets the failure: the cut, where it makes the new file.
    const DosResult cut = c.cut_first ? writer.Write({}) : DosResult::Success();
    const DosResult written = cut.ok() ? writer.Write(Bytes("NUM=001\r\n")) : cut;
    EXPECT_EQ(written.ok(), c.write_ok);
    if (c.write_ok) {
      EXPECT_EQ(written.value, c.stored);
    } else {
      EXPECT_EQ(failures_.ExtendedError(), c.extended);
    }
    EXPECT_EQ(outcome_.abandoned, c.abandoned);
    // Once a write failed the handle refuses more and its close only lets go.
    EXPECT_FALSE(writer.Write(Bytes("x")).ok());
    EXPECT_TRUE(writer.Close().ok());
    EXPECT_FALSE(outcome_.put_in_place);
  }
}

TEST_F(ReplacingWriterTest, ACloseThatCannotPutTheFileInPlaceFails) {
  ReplacingWriter& writer = Writer({.placed = {kDenied, false}});
  writer.Write(Bytes("DATE="));
  const DosResult closed = writer.Close();
  EXPECT_FALSE(closed.ok());
  EXPECT_EQ(closed.error, dos_error::kAccessDenied);
}

// The new contents are in place, but their name may not survive a crash: a write
// fault, through the critical-error route.
TEST_F(ReplacingWriterTest, InPlaceButNotDurableIsAWriteFault) {
  ReplacingWriter& writer = Writer({.placed = {kDenied, true}});
  writer.Write(Bytes("DATE="));
  const DosResult closed = writer.Close();
  EXPECT_FALSE(closed.ok());
  EXPECT_EQ(failures_.ExtendedError(), 0x13 + critical_code::kWriteFault);
}

}  // namespace
}  // namespace tambriol::platform
