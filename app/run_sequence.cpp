#include "app/run_sequence.h"

#include "app/archive_name.h"
#include "app/date_stamp.h"
#include "app/number_reader.h"
#include "app/rename.h"
#include "app/sequence_number.h"
#include "files/cut_run.h"
#include "files/state_file.h"
#include "runtime/call_site.h"
#include "runtime/run_end.h"
#include "runtime/start_up.h"
#include "runtime/text.h"

namespace tambriol::app {
namespace {

// Where the run would go on after each call: a failure report names the call
// that failed by this offset, so no two steps share one. The state file's writing
// is one step in two calls (made ready before the rename, written after it), and
// both report as it.
namespace return_offset {
inline constexpr std::uint16_t kReadStateFile = 0x0031;
inline constexpr std::uint16_t kMakeDateStamp = 0x0046;
inline constexpr std::uint16_t kReadNumber = 0x005B;
inline constexpr std::uint16_t kStoredNumber = 0x0062;
inline constexpr std::uint16_t kNextSequenceNumber = 0x007D;
inline constexpr std::uint16_t kSequenceText = 0x008C;
inline constexpr std::uint16_t kArchiveName = 0x00A1;
inline constexpr std::uint16_t kRename = 0x00B9;
inline constexpr std::uint16_t kWriteStateFile = 0x00D4;
}  // namespace return_offset

}  // namespace

// One straight pass; a failing step never returns, so there is nothing to check here.
void RunTambriol() {
  using runtime::Call;
  using runtime::Text;
  namespace at = return_offset;

  runtime::StartUp();
  const Text log_file_name("CONSOLE");

  // A run cut short after its rename is finished by going on from the state it left.
  const files::Resumed resumed = Call(at::kReadStateFile, [&] {
    return files::ResumeCutRun(
        files::ReadStateFile(), log_file_name,
        [](const Text& date, const Text& number) { return ArchiveName(date, number); });
  });
  const files::StoredState& stored = resumed.state;
  const Text date_stamp = Call(at::kMakeDateStamp, [] { return MakeDateStamp(); });
  const double number_read = Call(at::kReadNumber, [&] { return ReadNumber(stored.number); });
  const float stored_number = Call(at::kStoredNumber, [&] { return StoredNumber(number_read); });
  const float sequence_number = Call(at::kNextSequenceNumber, [&] {
    return NextSequenceNumber(date_stamp, stored.date, stored_number);
  });
  const Text sequence_text = Call(at::kSequenceText, [&] { return SequenceText(sequence_number); });
  const Text archive_name =
      Call(at::kArchiveName, [&] { return ArchiveName(date_stamp, sequence_text); });
  // Whatever writing the state file needs room or rights for is settled before the
  // log is renamed, and reported as that writing's failure.
  // The one writing of the state file is both calls: they report its failures alike.
  Call(at::kWriteStateFile,
       [&] { files::PrepareStateFile(date_stamp, sequence_text, resumed.records.own); });
  Call(at::kRename, [&] { Rename(log_file_name, archive_name); });
  Call(at::kWriteStateFile,
       [&] { files::WriteStateFile(date_stamp, sequence_text, resumed.records.found); });
  runtime::EndRun();
}

}  // namespace tambriol::app
