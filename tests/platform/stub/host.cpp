// A host of nothing but the primitives that docs/porting.md lists, over a directory
// held in memory: the shared stand-in is built over it (stub_host_program), so a member
// added to an interface stops the build here, and porting_list_test.py checks that the
// members written here are the list. Each class overrides every member of its
// interface, the optional ones too, and defines nothing else.

#include "platform/host.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/dos_date.h"
#include "platform/processor_faults.h"
#include "tests/platform/stub/host.h"

namespace tambriol::platform {
namespace {

using Directory = std::map<std::string, std::string, std::less<>>;

constexpr HostError kFull = 28;  // what this host calls a full disk

// Reads from its own copy of the contents, so a file replaced or renamed while it is open still
// reads as it was at the opening.
class StubReader final : public HostReader {
 public:
  explicit StubReader(std::string bytes) : bytes_(std::move(bytes)) {}

  DosResult Read(std::span<std::uint8_t> buffer) override {
    // substr stops at the end of the text, and what was read is erased from the front. With
    // "ready" and a buffer of 4, the calls give 4, then 1, then 0, and that 0 with success is the
    // end of the file. The count is returned in 16 bits, so a buffer may hold at most 65535 bytes.
    const std::string part = bytes_.substr(0, buffer.size());
    std::copy(part.begin(), part.end(), buffer.begin());
    bytes_.erase(0, part.size());
    return DosResult::Success(static_cast<std::uint16_t>(part.size()));
  }
  DosResult Close() override { return DosResult::Success(); }

 private:
  std::string bytes_;
};

// The old file at `path`, replaced by a new file "<path><suffix>" beside it.
class StubSite final : public ReplacementSite, private InPlaceFile {
 public:
  // Keeps a reference to the directory, which must outlive the site. Nothing changes until a Make,
  // Write or Rename call.
  StubSite(Directory& directory, std::string path)
      : directory_(directory), path_(std::move(path)) {}

  bool FillRandom(std::span<std::uint8_t> bytes) override {
    // The same bytes each time, so whatever is derived from them repeats from run to run.
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0x5A});
    return true;
  }
  HostError MakeNew(std::string_view suffix, bool& taken) override {
    new_name_ = path_ + std::string(suffix);
    // emplace leaves an existing entry as it is, so a name already in use is reported through
    // taken and its contents stay.
    taken = !directory_.emplace(new_name_, std::string()).second;
    return taken ? 17 : 0;
  }
  HostError MakeRecord(std::string_view suffix, bool& taken, bool& made) override {
    made = true;
    return MakeNew(suffix, taken);
  }
  HostError WriteNew(std::span<const std::uint8_t> bytes, std::size_t& stored) override {
    // Appends, so that several calls build the new file in order. The whole span is stored each
    // time, never a part of it.
    directory_[new_name_].append(bytes.begin(), bytes.end());
    stored = bytes.size();
    return 0;
  }
  HostError TakeOverAttributes() override { return 0; }
  HostError FlushNew() override { return 0; }
  HostError CloseNew() override { return 0; }
  HostError RenameNewOver() override {
    // Until this step the old contents stand under path_. The new text moves over them, and the
    // erase then drops the emptied entry, so one file is left.
    directory_[path_] = std::move(directory_[new_name_]);
    directory_.erase(new_name_);
    return 0;
  }
  HostError FlushDirectory() override { return 0; }
  void RemoveNew() override { directory_.erase(new_name_); }
  void ListSuffixes(std::size_t /*suffix_length*/,
                    const std::function<void(std::string_view)>& visit) override {
    // Walks a copy because visit may call RemoveLeftover, and erasing the current entry of
    // directory_ would invalidate the loop's iterator.
    const Directory names = directory_;
    for (const auto& entry : names) {
      // The longer-than test leaves out the file itself. The requested suffix length is not
      // applied: for "C:\STATE", both "C:\STATE.A" and "C:\STATE2" are visited, as ".A" and "2".
      if (entry.first.size() > path_.size() && entry.first.starts_with(path_)) {
        visit(std::string_view(entry.first).substr(path_.size()));
      }
    }
  }
  void RemoveLeftover(std::string_view suffix) override {
    directory_.erase(path_ + std::string(suffix));
  }
  // Always room for a new file here: never written in place.
  InPlaceFile* InPlace(HostError /*making_error*/) override { return nullptr; }

 private:
  [[nodiscard]] std::uint64_t Size() const override { return directory_.at(path_).size(); }
  HostError ReadAt(std::span<std::uint8_t> buffer, std::uint64_t offset,
                   std::size_t& got) override {
    // An offset equal to the size gives no bytes and got = 0; one beyond it makes substr throw, so
    // callers must stay within Size().
    const std::string part = directory_[path_].substr(offset, buffer.size());
    std::copy(part.begin(), part.end(), buffer.begin());
    got = part.size();
    return 0;
  }
  HostError WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                    std::size_t& stored) override {
    std::string& old = directory_[path_];
    // Grows the file when the write passes its end, and fills a gap with zero bytes: 2 bytes at
    // offset 5 of a 3-byte file make it 7 long, with zeros at 3 and 4.
    if (old.size() < offset + bytes.size()) old.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), old.begin() + static_cast<std::ptrdiff_t>(offset));
    stored = bytes.size();
    return 0;
  }
  HostError Cut(std::uint64_t length) override {
    directory_[path_].resize(length);
    return 0;
  }
  HostError Flush() override { return 0; }
  HostError Close() override { return 0; }

  Directory& directory_;
  std::string path_;
  std::string new_name_;
};

class StubFiles final : public HostFiles {
 public:
  StubFiles(Directory& directory, RequestFailures& failures)
      : directory_(directory), failures_(failures) {}

  bool WorkingDirectoryExists() override { return true; }
  void BeginFileWork() override {}
  void EndFileWork() override {}
  DosResult OpenReader(const std::string& path, std::unique_ptr<HostReader>& reader) override {
    const auto found = directory_.find(path);
    if (found == directory_.end()) return failures_.Fail(dos_error::kFileNotFound);
    // reader is set only on success; after a failed opening it is left as the caller had it.
    reader = std::make_unique<StubReader>(found->second);
    return DosResult::Success();
  }
  DosResult OpenWriter(const std::string& path, bool create, WriterSite& writer) override {
    const bool exists = directory_.contains(path);
    if (!exists && !create) return failures_.Fail(dos_error::kFileNotFound);
    // The lookup itself inserts an empty entry, so a created file exists from its opening, before
    // anything is written or closed.
    if (!exists) directory_[path];
    writer.site = std::make_unique<StubSite>(directory_, path);
    // An existing file opened with create is not cut here. Its old contents stay in the directory,
    // and this flag alone tells the caller that the file counts as empty.
    writer.emptied = exists && create;
    writer.may_clear_leftovers = true;
    return DosResult::Success();
  }
  DosResult Rename(const std::string& old_path, const std::string& new_path) override {
    if (!directory_.contains(old_path)) return failures_.Fail(dos_error::kFileNotFound);
    // An existing target is refused, not replaced, so renaming a file to its own name also fails
    // with access denied. A missing source is reported first, even when the target exists.
    if (directory_.contains(new_path)) return failures_.Fail(dos_error::kAccessDenied);
    directory_[new_path] = std::move(directory_[old_path]);
    directory_.erase(old_path);
    return DosResult::Success();
  }
  bool ReadMadeReady(const std::string& path, std::string_view suffix,
                     std::string& bytes) override {
    // bytes is assigned only when the file is found; on false it keeps its former value.
    const auto found = directory_.find(path + std::string(suffix));
    if (found == directory_.end()) return false;
    bytes = found->second;
    return true;
  }
  void RemoveMadeReady(const std::string& path, std::string_view suffix) override {
    directory_.erase(path + std::string(suffix));
  }
  Archived ArchiveLeft(const std::string& archive, const std::string& /*log*/) override {
    return directory_.contains(archive) ? Archived::kStands : Archived::kMissing;
  }
  [[nodiscard]] DosFailure Map(HostError error, FileRequest /*request*/) const override {
    // No error takes the critical way here: whatever the number, both the code and the extended
    // error are access denied, and only kFull also marks the disk as full.
    return {false, 0, dos_error::kAccessDenied, dos_error::kAccessDenied, error == kFull};
  }

 private:
  Directory& directory_;
  RequestFailures& failures_;
};

class StubHost final : public Host {
 public:
  // The files live in the shared directory, not in the host, so what one host stores is there for
  // the next one and for the program that calls stub_host::Files().
  explicit StubHost(RequestFailures& failures) : files_(stub_host::Files(), failures) {}

  HostFiles& Files() override { return files_; }
  void WriteConsoleByte(std::uint8_t byte) override { std::putchar(byte); }
  std::uint8_t WaitForKey() override { return 0; }
  DeviceInfo DescribeStandardHandle(Handle /*handle*/) override { return {}; }
  std::uint16_t LoadSegment() override { return 0x1000; }
  void EndProcess(std::uint8_t exit_code) override {
    // _Exit does not flush the standard streams, so console bytes still buffered by putchar would
    // be lost without this.
    std::fflush(stdout);
    std::_Exit(exit_code);
  }

 private:
  StubFiles files_;
};

}  // namespace

namespace stub_host {

std::map<std::string, std::string, std::less<>>& Files() {
  // Made on the first call and kept until the process ends, so the references held by hosts, sites
  // and callers stay valid.
  static Directory directory;
  return directory;
}

}  // namespace stub_host

std::unique_ptr<Host> MakeNativeHost(RequestFailures& failures) {
  return std::make_unique<StubHost>(failures);
}

// A fixed day, so that results that depend on the date do not change with the day of the run.
DosDate LocalDosDate() { return ClampToDosRange(2024, 3, 15); }

// No processor faults are taken over here, so none is given back.
ProcessorFaultRoute::~ProcessorFaultRoute() {}  // NOLINT(modernize-use-equals-default)
void ProcessorFaultRoute::Update() {}

}  // namespace tambriol::platform
