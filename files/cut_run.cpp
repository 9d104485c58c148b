#include "files/cut_run.h"

#include <optional>
#include <string>

#include "files/name_resolution.h"
#include "platform/dos_services.h"
#include "platform/replacement.h"

namespace tambriol::files {
namespace {

constexpr std::string_view kStateFileName = "TAMBRIOL.INI";
// Names to a generation: another user must take every one to keep a run from making
// its record, and then the run stops before its rename.
constexpr int kNamesPerGeneration = 3;
// Runs cut one after the other, each after its rename, with no run between that
// finished: far more than a directory ever sees.
constexpr int kMostGenerations = 64;

// The bits of "record <generation>.<slot> of <state>".
std::uint64_t NameBits(const std::string& state, int generation, int slot) {
  return platform::NameBitsOfPieces()
      .Add("record ")
      .Add(std::to_string(generation))
      .Add(".")
      .Add(std::to_string(slot))
      .Add(" of ")
      .Add(state)
      .Bits();
}

// The directory part of a resolved path, its last "\" included.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('\\') + 1); }

}  // namespace

Resumed ResumeCutRun(const StoredState& read, const runtime::Text& log_file_name,
                     const ArchiveNaming& archive_name) {
  Resumed resumed{read, {}};
  const std::string state_path = ResolveName(runtime::Text(kStateFileName));
  const std::string directory = DirectoryOf(state_path);
  const std::string key = StateBytes(read.date, read.number);
  const std::string log_path = directory + std::string(log_file_name.bytes());
  int generation = 0;
  for (; generation < kMostGenerations; ++generation) {
    std::optional<StoredState> standing;
    for (int slot = 0; slot < kNamesPerGeneration; ++slot) {
      const std::uint64_t name = NameBits(key, generation, slot);
      std::string bytes;
      if (!platform::Dos().ReadMadeReady(state_path, name, bytes)) continue;
      const std::optional<StoredState> recorded = AsWritten(bytes);
      const platform::Archived left =
          recorded
              ? platform::Dos().ArchiveLeft(
                    directory + std::string(archive_name(recorded->date, recorded->number).bytes()),
                    log_path)
              : platform::Archived::kOther;
      if (left == platform::Archived::kMissing) {
        // Cut before its rename of the log: what it made ready is not wanted.
        platform::Dos().RemoveMadeReady(state_path, name);
        continue;
      }
      resumed.records.found.push_back(name);
      if (left == platform::Archived::kStands) standing = recorded;
    }
    if (!standing) break;
    resumed.state = *standing;
  }
  for (int slot = 0; slot < kNamesPerGeneration; ++slot) {
    resumed.records.own.push_back(NameBits(key, generation, slot));
  }
  return resumed;
}

}  // namespace tambriol::files
