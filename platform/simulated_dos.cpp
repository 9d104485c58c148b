/*
 * Plays the DOS services on a machine held in memory, logs each request and lets a test make
 * chosen requests fail. A service first calls Begin, which records the request and hands back a
 * fault that has come due; Fire carries out most faults, and Finish stores the result and the
 * extended error. Written bytes gather in the open handle and reach files_ only at Close, so a
 * failed write leaves there what was there before. Routines entered on the way may throw or make
 * requests of their own, which is why state is set before they are entered and looked up again
 * afterwards.
 */
#include "platform/simulated_dos.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tambriol::platform {
namespace {

// Handles 0 to 4 are the standard devices that DOS opens for a program, so files start behind
// them.
constexpr Handle kFirstHandle = 5;
// MS-DOS's code for a drive that does not exist.
constexpr std::uint16_t kInvalidDrive = 15;
// Held without a backslash at its end, so that a full path is this, a backslash and the rest. The
// directory set holds the root in the same form.
constexpr std::string_view kRoot = "C:";

// Keeps only the low byte, always as two digits: 5 gives "05" and 124h gives "24".
std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFU);
  return text;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFU);
  return text;
}

// Decides where DOS errors, critical errors and interrupts may fire, and with that which requests
// count for an injection made without a kind. Asking for the current directory belongs here,
// though FileRequests() does not list it.
bool IsFileRequest(RequestKind kind) {
  switch (kind) {
    case RequestKind::kOpen:
    case RequestKind::kCreate:
    case RequestKind::kRead:
    case RequestKind::kWrite:
    case RequestKind::kClose:
    case RequestKind::kRename:
    case RequestKind::kGetCurrentDirectory:
      return true;
    default:
      return false;
  }
}

// The drive letter a path names, or C: (the only drive) when it names none.
char DriveOf(std::string_view path) { return path.size() >= 2 && path[1] == ':' ? path[0] : 'C'; }

// A failure shows its code whatever the flag says. The flag only chooses whether a success shows
// its number, as for a handle or a byte count, or just "ok".
std::string ResultText(const DosResult& result, bool handle_or_count) {
  if (!result.ok()) return "error " + std::to_string(result.error);
  return handle_or_count ? std::to_string(result.value) : "ok";
}

std::string_view OnOff(bool on) { return on ? "on" : "off"; }

// The helpers after this one build on it and fill in only what their kind of request uses; the
// other fields keep Request's own defaults.
Request Of(RequestKind kind) {
  Request request;
  request.kind = kind;
  return request;
}

Request WithPath(RequestKind kind, std::string path) {
  Request request = Of(kind);
  request.path = std::move(path);
  return request;
}

Request WithHandle(RequestKind kind, Handle handle, std::size_t size = 0) {
  Request request = Of(kind);
  request.handle = handle;
  request.size = size;
  return request;
}

Request WithValue(RequestKind kind, unsigned value) {
  Request request = Of(kind);
  request.value = value;
  return request;
}

}  // namespace

// Puts together the request, the interrupt that fired during it and its outcome, in that order. A
// write of 12 bytes to handle 5 that interrupt 23h broke into and that then went through reads
// "write 5 12 [interrupt 23] -> 12": the first 12 is what was asked, the last what was stored.
std::string Request::Describe() const {
  std::string text;
  // The result part, which a fired critical error replaces: such a request never
  // came back with a result of its own.
  std::string outcome;
  // There is no default, so a kind added without a case here would be logged without any text of
  // its own.
  switch (kind) {
    case RequestKind::kGetVersion:
      text = "version";
      break;
    case RequestKind::kGetCurrentDrive:
      text = "drive";
      break;
    case RequestKind::kGetCurrentDirectory:
      text = "directory " + path;
      outcome = ResultText(result, false);
      break;
    case RequestKind::kOpen:
      // The value is the Access that Open stored as a number, with 0 shown as reading.
      text = "open " + path + (value == 0 ? " read" : " write");
      outcome = ResultText(result, true);
      break;
    case RequestKind::kCreate:
      text = "create " + path;
      outcome = ResultText(result, true);
      break;
    case RequestKind::kRead:
      text = "read " + std::to_string(handle) + " " + std::to_string(size);
      outcome = ResultText(result, true);
      break;
    case RequestKind::kWrite:
      text = "write " + std::to_string(handle) + " " + std::to_string(size);
      outcome = ResultText(result, true);
      break;
    case RequestKind::kClose:
      text = "close " + std::to_string(handle);
      outcome = ResultText(result, false);
      break;
    case RequestKind::kGetExtendedError:
      text = "extended error";
      break;
    case RequestKind::kRename:
      text = "rename " + path + " " + second_path;
      outcome = ResultText(result, false);
      break;
    case RequestKind::kGetDate:
      text = "date";
      break;
    case RequestKind::kConsoleOutput:
      text = "console " + Hex2(bytes.empty() ? 0U : static_cast<unsigned char>(bytes[0]));
      break;
    case RequestKind::kWaitKey:
      text = "wait key";
      break;
    case RequestKind::kGetBreakChecking:
      text = "get break";
      break;
    case RequestKind::kSetBreakChecking:
      text = std::string("set break ") + std::string(OnOff(value != 0));
      break;
    case RequestKind::kDiskReset:
      text = "disk reset";
      break;
    case RequestKind::kGetVector:
      text = "get vector " + Hex2(value);
      break;
    case RequestKind::kSetVector:
      text = "set vector " + Hex2(value);
      break;
    case RequestKind::kGetDeviceInfo:
      text = "device info " + std::to_string(handle);
      break;
    case RequestKind::kEndProgram:
      text = "end " + std::to_string(value);
      break;
    case RequestKind::kEndProgramDos1:
      text = "end dos1";
      break;
    case RequestKind::kPause:
      text = "pause";
      break;
    case RequestKind::kGetCursorShown:
      text = "get cursor";
      break;
    case RequestKind::kSetCursorShown:
      text = std::string("set cursor ") + std::string(OnOff(value != 0));
      break;
    case RequestKind::kGetLoadSegment:
      text = "load segment";
      break;
    case RequestKind::kHasDataSpace:
      text = "data space";
      break;
    case RequestKind::kAllocateChannelBlock:
      text = "allocate channel";
      // This request answers with a bool and not a DosResult, so the flag set by
      // AllocateChannelBlock is what shows the failure.
      if (fault) outcome = "no memory";
      break;
    case RequestKind::kFreeChannelBlock:
      text = "free channel";
      break;
    case RequestKind::kGetTextSpaceSize:
      text = "text space";
      break;
  }
  // Holds even where the routine came back and Fire stored a success: the line ends in "->
  // critical 02" and the stored result is not shown.
  if (fired.starts_with("critical")) return text + " -> " + fired;
  if (!fired.empty()) text += " [" + fired + "]";
  if (!outcome.empty()) text += " -> " + outcome;
  return text;
}

// An extended error of 0 means none of its own: Finish then keeps the code itself for 59h.
Fault Fault::DosError(std::uint16_t code, std::uint16_t extended) {
  Fault fault;
  fault.kind = Kind::kDosError;
  fault.code = code;
  fault.extended = extended;
  return fault;
}

// A count above what the program asks to write is cut down to that size in Write, but the handle
// is marked as failed all the same.
Fault Fault::ShortWrite(std::uint16_t count) {
  Fault fault;
  fault.kind = Kind::kShortWrite;
  fault.count = count;
  return fault;
}

Fault Fault::Critical(std::uint8_t code, bool disk, std::uint16_t device_attributes) {
  Fault fault;
  fault.kind = Kind::kCritical;
  fault.critical = CriticalError{code, disk, device_attributes};
  return fault;
}

Fault Fault::Interrupt(std::uint8_t number) {
  Fault fault;
  fault.kind = Kind::kInterrupt;
  fault.interrupt = number;
  return fault;
}

Fault Fault::NoMemory() {
  Fault fault;
  fault.kind = Kind::kNoMemory;
  return fault;
}

// Begin asks this twice over: to count requests for an injection without a kind, and to refuse a
// fault that came due at a request where it cannot happen.
bool Fault::AppliesTo(const Request& request) const {
  switch (kind) {
    case Kind::kDosError:
      return IsFileRequest(request.kind);
    case Kind::kShortWrite:
      // A write of zero bytes cuts the file and stores nothing, so it cannot come back short.
      return request.kind == RequestKind::kWrite && request.size > 0;
    case Kind::kCritical:
      return IsFileRequest(request.kind) || request.kind == RequestKind::kDiskReset;
    case Kind::kInterrupt:
      return IsFileRequest(request.kind) || request.kind == RequestKind::kGetDate;
    case Kind::kNoMemory:
      return request.kind == RequestKind::kAllocateChannelBlock;
  }
  return false;
}

// The text goes into the messages of Begin's exceptions, for example "DOS error 5 (extended 20h)".
std::string Fault::Describe() const {
  switch (kind) {
    case Kind::kDosError:
      return "DOS error " + std::to_string(code) +
             (extended != 0 ? " (extended " + Hex2(extended) + "h)" : std::string());
    case Kind::kShortWrite:
      return "short write of " + std::to_string(count);
    case Kind::kCritical:
      return "critical " + Hex2(critical.code) + (critical.disk ? " disk" : " non-disk") +
             " attributes " + Hex4(critical.device_attributes);
    case Kind::kInterrupt:
      return "interrupt " + Hex2(interrupt);
    case Kind::kNoMemory:
      return "no memory";
  }
  return "?";
}

// Without the root in the set, ParentExists would refuse every path directly under it.
SimulatedDos::SimulatedDos() { directories_.insert(std::string(kRoot)); }

// --- The machine, as a test sets it up -----------------------------------------

void SimulatedDos::SetVersion(std::uint8_t major, std::uint8_t minor) { version_ = {major, minor}; }

void SimulatedDos::SetDate(DosDate date) { date_ = date; }

void SimulatedDos::SetCurrentDirectory(std::string_view directory) {
  const std::string full = DirectoryPath(directory);
  // Stored without drive and leading backslash, as GetCurrentDirectory hands it out: "\WORK\"
  // becomes "C:\WORK" and is kept as "WORK", while the root is kept as an empty string.
  current_directory_ = full.size() > kRoot.size() ? full.substr(kRoot.size() + 1) : "";
  MakeDirectories(full);
}

void SimulatedDos::AddDirectory(std::string_view directory) {
  MakeDirectories(DirectoryPath(directory));
}

void SimulatedDos::RemoveDirectory(std::string_view directory) {
  const std::string full = DirectoryPath(directory);
  // The backslash at the end limits the match to what lies inside: removing "C:\WORK" must not
  // take "C:\WORK2" along.
  const std::string inside = full + "\\";
  std::erase_if(directories_,
                [&](const std::string& path) { return path == full || path.starts_with(inside); });
  std::erase_if(files_, [&](const auto& file) { return file.first.starts_with(inside); });
}

void SimulatedDos::SetCurrentDirectoryUnavailable(bool unavailable) {
  directory_unavailable_ = unavailable;
}

void SimulatedDos::SetConsole(bool input_is_console, bool output_is_console) {
  input_is_console_ = input_is_console;
  output_is_console_ = output_is_console;
}

void SimulatedDos::SetLoadSegment(std::uint16_t segment) { load_segment_ = segment; }
void SimulatedDos::SetTextSpaceSize(std::size_t bytes) { text_space_size_ = bytes; }
void SimulatedDos::SetDataSpace(bool enough) { data_space_ = enough; }
void SimulatedDos::SetMaxOpenHandles(int count) { max_open_handles_ = count; }
void SimulatedDos::SetBreakCheckingState(bool on) { break_checking_ = on; }
void SimulatedDos::SetCursorState(bool shown) { cursor_shown_ = shown; }

void SimulatedDos::SetFile(std::string_view name, std::string_view bytes) {
  const std::string full = FullPath(name);
  const auto slash = full.rfind('\\');
  // The directories above the file are made too, so that a later Open finds the parent. A name
  // such as "C:NAME" has no backslash and needs none made.
  if (slash != std::string::npos) MakeDirectories(full.substr(0, slash));
  files_[full] = std::string(bytes);
}

void SimulatedDos::RemoveFile(std::string_view name) {
  const std::string full = FullPath(name);
  files_.erase(full);
  // The marks hang on the path and not on the file, so they must go as well, or a later file of
  // the same name would inherit them.
  read_only_.erase(full);
  held_.erase(full);
}

// May be set before the file exists. Create looks at the mark as well as Open for writing, so it
// can also keep a new file from being made; reading is not affected.
void SimulatedDos::SetReadOnly(std::string_view name, bool read_only) {
  if (read_only) {
    read_only_.insert(FullPath(name));
  } else {
    read_only_.erase(FullPath(name));
  }
}

// While held, the path is refused by Open for either access and by Create.
void SimulatedDos::SetHeldByAnotherProgram(std::string_view name, bool held) {
  if (held) {
    held_.insert(FullPath(name));
  } else {
    held_.erase(FullPath(name));
  }
}

// Shows what has been closed: bytes written through a handle that is still open do not appear
// here.
std::optional<std::string> SimulatedDos::File(std::string_view name) const {
  const auto found = files_.find(FullPath(name));
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

bool SimulatedDos::Exists(std::string_view name) const { return files_.contains(FullPath(name)); }

std::vector<std::string> SimulatedDos::FileNames() const {
  const std::string inside = CurrentDirectoryPath() + "\\";
  std::vector<std::string> names;
  for (const auto& [path, bytes] : files_) {
    if (!path.starts_with(inside)) continue;
    std::string name = path.substr(inside.size());
    // Files deeper down are left out: seen from "C:\WORK", the file "C:\WORK\SUB\A" leaves
    // "SUB\A", which still has a backslash.
    if (name.find('\\') == std::string::npos) names.push_back(std::move(name));
  }
  return names;  // the map keeps them sorted
}

// Keys given here are lost to the program, as FlushKeyboardAndWaitKey throws them away before it
// waits. Keys it should receive go to KeysDuringWait, one for each wait.
void SimulatedDos::TypeAhead(std::string_view keys) { type_ahead_ += keys; }
void SimulatedDos::KeysDuringWait(std::string_view keys) { keys_during_wait_ += keys; }

// --- Failure injection -----------------------------------------------------------

void SimulatedDos::InjectAt(int nth, Fault fault) {
  // Begin counts down before it tests, so 0 would fire at the first request just as 1 does; it is
  // refused instead.
  if (nth < 1) throw std::logic_error("faults are injected at the 1st request or later");
  // Without a kind, only requests that the fault applies to are counted: a short write with nth 2
  // fires at the second write that has bytes, however many opens and reads come before it.
  injections_.push_back({std::nullopt, nth, fault});
}

void SimulatedDos::InjectAtKind(RequestKind kind, int nth, Fault fault) {
  if (nth < 1) throw std::logic_error("faults are injected at the 1st request or later");
  // With a kind, each request of that kind counts, whether the fault applies to it or not. Should
  // the nth be one where it cannot happen, such as a short write due at a zero-byte write, Begin
  // throws.
  injections_.push_back({kind, nth, fault});
}

// Still false after a run means that no injected fault was carried out, as when the program never
// made the nth request.
bool SimulatedDos::FaultFired() const { return fault_fired_; }

// Enters the routine outside any request, so the log gets only what the routine itself asks for.
void SimulatedDos::FireInterrupt(std::uint8_t number) { EnterInterrupt(number); }

// --- What a test looks at afterwards ---------------------------------------------

std::vector<std::string> SimulatedDos::Describe(const std::set<RequestKind>& kinds) const {
  std::vector<std::string> lines;
  for (const Request& request : requests_) {
    if (kinds.contains(request.kind)) lines.push_back(request.Describe());
  }
  return lines;
}

std::vector<std::string> SimulatedDos::FileRequests() const {
  return Describe({RequestKind::kOpen, RequestKind::kCreate, RequestKind::kRead,
                   RequestKind::kWrite, RequestKind::kClose, RequestKind::kRename});
}

InterruptRoutine* SimulatedDos::Vector(std::uint8_t number) const {
  const auto found = vectors_.find(number);
  return found == vectors_.end() ? nullptr : found->second;
}

// --- DosServices -------------------------------------------------------------------

DosVersion SimulatedDos::GetVersion() {
  // The result can be dropped here, as in the other services that ignore it: AppliesTo accepts no
  // fault for their kinds, so none can be due.
  Begin(Of(RequestKind::kGetVersion));
  return version_;
}

std::uint8_t SimulatedDos::GetCurrentDrive() {
  Begin(Of(RequestKind::kGetCurrentDrive));
  // DOS counts drives from 0 in this request, so 2 is C:.
  return 2;
}

bool SimulatedDos::GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  auto [at, fault] = Begin(WithPath(RequestKind::kGetCurrentDirectory, std::to_string(drive)));
  DosResult result;
  // A DOS error leaves `directory` untouched. A critical error answered with "ignore" counts as a
  // success, so the directory is still filled in.
  if (fault && Fire(*fault, at, result)) {
    if (!result.ok()) return false;
    directory = current_directory_;
    return true;
  }
  // Here drives count from 1 and 0 means the current one, so C: is 3 and not the 2 that
  // GetCurrentDrive returns.
  if ((drive != 0 && drive != 3) || directory_unavailable_) {
    Finish(at, DosResult::Failure(kInvalidDrive));
    return false;
  }
  Finish(at, DosResult::Success());
  directory = current_directory_;
  return true;
}

// The path is looked up as it comes, without going through FullPath, so it has to be in the form
// under which SetFile stored the file.
DosResult SimulatedDos::Open(const std::string& path, Access access) {
  Request request = WithPath(RequestKind::kOpen, path);
  request.value = static_cast<unsigned>(access);
  auto [at, fault] = Begin(std::move(request));
  DosResult result;
  // Fire returns false when an interrupt routine came back; the request then goes on as if nothing
  // had happened.
  if (fault && Fire(*fault, at, result)) return result;

  if (DriveOf(path) != 'C') return Finish(at, DosResult::Failure(kInvalidDrive));
  // The order of the tests decides which error the program sees: "C:\NONE\A" is a missing path and
  // not a missing file.
  if (!ParentExists(path)) return Finish(at, DosResult::Failure(dos_error::kPathNotFound));
  if (!files_.contains(path)) return Finish(at, DosResult::Failure(dos_error::kFileNotFound));
  if (held_.contains(path)) {
    // The code is the same as for a read-only file; only the extended error from 59h tells the two
    // apart.
    return Finish(at, DosResult::Failure(dos_error::kAccessDenied),
                  extended_error::kSharingViolation);
  }
  if (access == Access::kWriteOnly && read_only_.contains(path)) {
    return Finish(at, DosResult::Failure(dos_error::kAccessDenied));
  }
  // Asked for last, so that a file that cannot be opened reports its own error even when the
  // handles have run out.
  const auto handle = FreeHandle();
  if (!handle) return Finish(at, DosResult::Failure(dos_error::kTooManyOpenFiles));
  // No copy of the contents is made yet: it is taken at the first write, so a handle closed
  // without one changes nothing.
  handles_[*handle] = OpenFile{path, access, 0, std::nullopt, false};
  return Finish(at, DosResult::Success(*handle));
}

DosResult SimulatedDos::Create(const std::string& path) {
  auto [at, fault] = Begin(WithPath(RequestKind::kCreate, path));
  DosResult result;
  if (fault && Fire(*fault, at, result)) return result;

  if (DriveOf(path) != 'C') return Finish(at, DosResult::Failure(kInvalidDrive));
  if (!ParentExists(path)) return Finish(at, DosResult::Failure(dos_error::kPathNotFound));
  if (held_.contains(path)) {
    return Finish(at, DosResult::Failure(dos_error::kAccessDenied),
                  extended_error::kSharingViolation);
  }
  if (read_only_.contains(path)) return Finish(at, DosResult::Failure(dos_error::kAccessDenied));
  const auto handle = FreeHandle();
  if (!handle) return Finish(at, DosResult::Failure(dos_error::kTooManyOpenFiles));
  // Takes effect at once and not at the close: should a later write fail, the file stays empty and
  // its former contents are gone.
  files_[path].clear();
  handles_[*handle] = OpenFile{path, Access::kWriteOnly, 0, std::nullopt, false};
  return Finish(at, DosResult::Success(*handle));
}

DosResult SimulatedDos::Read(Handle handle, std::span<std::uint8_t> buffer) {
  auto [at, fault] = Begin(WithHandle(RequestKind::kRead, handle, buffer.size()));
  DosResult result;
  if (fault && Fire(*fault, at, result)) return result;

  const auto open = handles_.find(handle);
  if (open == handles_.end()) return Finish(at, DosResult::Failure(dos_error::kInvalidHandle));
  OpenFile& file = open->second;
  if (file.access != Access::kReadOnly) {
    return Finish(at, DosResult::Failure(dos_error::kAccessDenied));
  }
  const auto found = files_.find(file.path);
  // A file removed while it is open reads as empty, so the program sees its end and no error.
  const std::string_view bytes = found == files_.end() ? std::string_view() : found->second;
  // The file may have become shorter than the position since the last read; without this bound the
  // subtraction in the next line would wrap. With 10 bytes, position 8 and a buffer of 5, 2 bytes
  // are read, and the next read returns 0.
  const std::size_t start = std::min(file.position, bytes.size());
  const std::size_t count = std::min(buffer.size(), bytes.size() - start);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), count, buffer.begin());
  file.position = start + count;
  return Finish(at, DosResult::Success(static_cast<std::uint16_t>(count)));
}

DosResult SimulatedDos::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  Request request = WithHandle(RequestKind::kWrite, handle, bytes.size());
  request.bytes.assign(bytes.begin(), bytes.end());
  auto [at, fault] = Begin(std::move(request));

  auto open = handles_.find(handle);
  // A write that fails in any way, or that an interrupt routine abandons, leaves
  // the old contents for good.
  const bool failed_before = open != handles_.end() && open->second.failed;
  // Marked before the routine is entered, since one that leaves by an exception never comes back
  // here to do it.
  if (fault && open != handles_.end()) open->second.failed = true;
  DosResult result;
  // A short write is not handed to Fire, because it goes through the normal path below with a
  // smaller count.
  if (fault && fault->kind != Fault::Kind::kShortWrite && Fire(*fault, at, result)) return result;

  open = handles_.find(handle);  // an interrupt routine that returned may have closed it
  if (fault && fault->kind == Fault::Kind::kInterrupt && open != handles_.end()) {
    // Restores the earlier value and does not simply clear it: a write that failed before this one
    // still counts against the handle.
    open->second.failed = failed_before;  // the routine came back: the write goes on
  }
  if (open == handles_.end()) return Finish(at, DosResult::Failure(dos_error::kInvalidHandle));
  OpenFile& file = open->second;
  if (file.access != Access::kWriteOnly) {
    return Finish(at, DosResult::Failure(dos_error::kAccessDenied));
  }
  // The first write takes a copy of the file as it is now, and later ones work on that copy. A
  // handle marked as failed still accepts writes, but Close drops them.
  if (!file.pending) {
    const auto found = files_.find(file.path);
    file.pending = found == files_.end() ? std::string() : found->second;
  }
  std::string& pending = *file.pending;
  if (bytes.empty()) {
    // Cuts at the position, not at 0: after 4 bytes written into a file of 10, a zero-byte write
    // leaves those 4. As the first write on a fresh handle it empties the copy.
    pending.resize(file.position);
    return Finish(at, DosResult::Success(0));
  }
  std::size_t count = bytes.size();
  if (fault && fault->kind == Fault::Kind::kShortWrite) {
    requests_[at].fault = true;
    fault_fired_ = true;
    // Asked for 100 with a fault of 40, the write succeeds with 40; the handle was marked above,
    // so Close leaves the old contents.
    count = std::min<std::size_t>(count, fault->count);
  }
  if (pending.size() < file.position) pending.resize(file.position);
  // What lies behind the position is overwritten first and the rest appended: with 10 bytes there,
  // position 8 and 5 to write, 2 are replaced and 3 added, which makes 13.
  const std::size_t overwritten = std::min(count, pending.size() - file.position);
  pending.replace(file.position, overwritten, reinterpret_cast<const char*>(bytes.data()), count);
  file.position += count;
  return Finish(at, DosResult::Success(static_cast<std::uint16_t>(count)));
}

DosResult SimulatedDos::Close(Handle handle) {
  auto [at, fault] = Begin(WithHandle(RequestKind::kClose, handle));
  const auto open = handles_.find(handle);
  // Done before Fire, as a critical-error routine may not come back. An interrupt is left out
  // because its routine may return, and the close then still needs the handle.
  if (fault && fault->kind != Fault::Kind::kInterrupt && open != handles_.end()) {
    // A close that fails still lets the handle go, and the new contents with it.
    handles_.erase(open);
  }
  DosResult result;
  if (fault && Fire(*fault, at, result)) return result;

  // Looked up once more, since an interrupt routine that returned may have closed the handle
  // itself.
  const auto closing = handles_.find(handle);
  if (closing == handles_.end()) return Finish(at, DosResult::Failure(dos_error::kInvalidHandle));
  const OpenFile& file = closing->second;
  // Here the written bytes become the file. A handle never written to has no copy and changes
  // nothing; one that was only cut at position 0 has an empty copy and empties the file.
  if (file.pending && !file.failed) files_[file.path] = *file.pending;
  handles_.erase(closing);
  return Finish(at, DosResult::Success());
}

std::uint16_t SimulatedDos::GetExtendedError() {
  Begin(Of(RequestKind::kGetExtendedError));
  return extended_error_;
}

DosResult SimulatedDos::Rename(const std::string& old_path, const std::string& new_path) {
  Request request = WithPath(RequestKind::kRename, old_path);
  request.second_path = new_path;
  auto [at, fault] = Begin(std::move(request));
  DosResult result;
  if (fault && Fire(*fault, at, result)) return result;

  // Tested before the drive itself, so "C:\A" to "D:\A" is a move between devices, while "D:\A" to
  // "D:\B" is an invalid drive.
  if (DriveOf(old_path) != DriveOf(new_path)) {
    return Finish(at, DosResult::Failure(dos_error::kNotSameDevice));
  }
  if (DriveOf(old_path) != 'C') return Finish(at, DosResult::Failure(kInvalidDrive));
  if (!ParentExists(old_path)) return Finish(at, DosResult::Failure(dos_error::kPathNotFound));
  const auto old_file = files_.find(old_path);
  if (old_file == files_.end()) return Finish(at, DosResult::Failure(dos_error::kFileNotFound));
  if (!ParentExists(new_path)) return Finish(at, DosResult::Failure(dos_error::kPathNotFound));
  // A rename never replaces anything: the new name must be free among files and directories alike,
  // and a file renamed to its own name is refused too.
  if (files_.contains(new_path) || directories_.contains(new_path)) {
    return Finish(at, DosResult::Failure(dos_error::kAccessDenied));
  }
  // Taken out first, because the erase destroys the old entry and its bytes.
  std::string bytes = std::move(old_file->second);
  files_.erase(old_file);
  files_[new_path] = std::move(bytes);
  // The attributes go with the file.
  if (read_only_.erase(old_path) != 0) read_only_.insert(new_path);
  if (held_.erase(old_path) != 0) held_.insert(new_path);
  return Finish(at, DosResult::Success());
}

DosDate SimulatedDos::GetDate() {
  auto [at, fault] = Begin(Of(RequestKind::kGetDate));
  DosResult ignored;
  // Only an interrupt can be due here. The date is returned whenever its routine comes back, so
  // Fire's answer is not needed.
  if (fault) Fire(*fault, at, ignored);
  return date_;
}

void SimulatedDos::ConsoleOutput(std::uint8_t byte) {
  Request request = Of(RequestKind::kConsoleOutput);
  request.bytes.push_back(static_cast<char>(byte));
  Begin(std::move(request));
  console_.push_back(static_cast<char>(byte));
}

std::uint8_t SimulatedDos::FlushKeyboardAndWaitKey() {
  Begin(Of(RequestKind::kWaitKey));
  type_ahead_.clear();
  if (keys_during_wait_.empty()) {
    // Throws where a real machine would wait forever, so that a test with too few keys ends with a
    // message.
    throw std::logic_error("the program waits for a key that never comes");
  }
  const auto key = static_cast<std::uint8_t>(keys_during_wait_.front());
  keys_during_wait_.erase(0, 1);
  ++keys_read_;
  return key;
}

bool SimulatedDos::GetBreakChecking() {
  Begin(Of(RequestKind::kGetBreakChecking));
  return break_checking_;
}

void SimulatedDos::SetBreakChecking(bool on) {
  Begin(WithValue(RequestKind::kSetBreakChecking, on ? 1U : 0U));
  break_checking_ = on;
}

void SimulatedDos::DiskReset() {
  auto [at, fault] = Begin(Of(RequestKind::kDiskReset));
  DosResult ignored;
  // Only a critical error can be due here. The program gets no result from this request, so an
  // "ignore" simply lets it go on.
  if (fault) Fire(*fault, at, ignored);
}

InterruptRoutine* SimulatedDos::GetVector(std::uint8_t number) {
  Begin(WithValue(RequestKind::kGetVector, number));
  return Vector(number);
}

void SimulatedDos::SetVector(std::uint8_t number, InterruptRoutine* routine) {
  Begin(WithValue(RequestKind::kSetVector, number));
  // An emptied vector is taken out of the map, so Vector needs no case for an entry that holds
  // nullptr.
  if (routine == nullptr) {
    vectors_.erase(number);
  } else {
    vectors_[number] = routine;
  }
}

DeviceInfo SimulatedDos::GetDeviceInfo(Handle handle) {
  Begin(WithHandle(RequestKind::kGetDeviceInfo, handle));
  // Only standard input (0) and standard output (1) can be the console; any other handle gets the
  // default DeviceInfo.
  const bool console = (handle == 0 && input_is_console_) || (handle == 1 && output_is_console_);
  if (!console) return DeviceInfo{};
  return DeviceInfo{.character_device = true, .console_input = true, .console_output = true};
}

void SimulatedDos::EndProgram(std::uint8_t exit_code) {
  Begin(WithValue(RequestKind::kEndProgram, exit_code));
  ended_ = ProgramEnded{exit_code, false};
  // The exception unwinds the program back to whoever runs it, since this request must not return.
  // The copy in ended_ stays behind after the throw.
  throw *ended_;
}

void SimulatedDos::EndProgramDos1() {
  Begin(Of(RequestKind::kEndProgramDos1));
  ended_ = ProgramEnded{1, true};
  throw *ended_;
}

void SimulatedDos::Pause() { Begin(Of(RequestKind::kPause)); }

bool SimulatedDos::GetCursorShown() {
  Begin(Of(RequestKind::kGetCursorShown));
  return cursor_shown_;
}

void SimulatedDos::SetCursorShown(bool shown) {
  Begin(WithValue(RequestKind::kSetCursorShown, shown ? 1U : 0U));
  cursor_shown_ = shown;
}

std::uint16_t SimulatedDos::GetLoadSegment() {
  Begin(Of(RequestKind::kGetLoadSegment));
  return load_segment_;
}

bool SimulatedDos::HasDataSpace() {
  Begin(Of(RequestKind::kHasDataSpace));
  return data_space_;
}

bool SimulatedDos::AllocateChannelBlock() {
  auto [at, fault] = Begin(Of(RequestKind::kAllocateChannelBlock));
  // Handled here without Fire, as running out of memory is the only fault that applies. Describe
  // turns the flag into "no memory".
  if (fault) {
    requests_[at].fault = true;
    fault_fired_ = true;
    return false;
  }
  ++channel_blocks_;
  return true;
}

void SimulatedDos::FreeChannelBlock() {
  Begin(Of(RequestKind::kFreeChannelBlock));
  // Allowed to go below zero, so that a block freed twice shows in ChannelBlocksInUse().
  --channel_blocks_;
}

std::size_t SimulatedDos::GetTextSpaceSize() {
  Begin(Of(RequestKind::kGetTextSpaceSize));
  return text_space_size_;
}

// --- Inner workings ------------------------------------------------------------------

std::string SimulatedDos::FullPath(std::string_view name) const {
  // With \WORK as the current directory, "NAME" becomes "C:\WORK\NAME" and "\NAME" becomes
  // "C:\NAME". A name with a drive letter is returned as it is.
  if (name.size() >= 2 && name[1] == ':') return std::string(name);
  if (name.starts_with('\\')) return std::string(kRoot) + std::string(name);
  return CurrentDirectoryPath() + "\\" + std::string(name);
}

std::string SimulatedDos::DirectoryPath(std::string_view directory) {
  // Any drive letter is dropped in favour of C:, and a name without a leading backslash counts
  // from the root, not from the current directory. "C:\WORK\" and "WORK" both give "C:\WORK"; "\"
  // and an empty name give "C:".
  if (directory.size() >= 2 && directory[1] == ':') directory.remove_prefix(2);
  while (directory.starts_with('\\')) directory.remove_prefix(1);
  while (directory.ends_with('\\')) directory.remove_suffix(1);
  std::string full(kRoot);
  if (!directory.empty()) full += "\\" + std::string(directory);
  return full;
}

std::string SimulatedDos::CurrentDirectoryPath() const { return DirectoryPath(current_directory_); }

bool SimulatedDos::DirectoryExists(std::string_view full_path) const {
  return directories_.contains(std::string(full_path));
}

bool SimulatedDos::ParentExists(std::string_view full_path) const {
  const auto slash = full_path.rfind('\\');
  // "C:NAME" names a file in the current directory.
  if (slash == std::string_view::npos) return DirectoryExists(CurrentDirectoryPath());
  // "C:\WORK\A" asks for "C:\WORK", and "C:\A" asks for "C:", the form in which the root is
  // stored.
  return DirectoryExists(full_path.substr(0, slash));
}

void SimulatedDos::MakeDirectories(std::string_view full_directory) {
  // Each backslash ends one directory further up: "C:\A\B" puts in "C:" and "C:\A" here, and the
  // whole path after the loop.
  for (auto slash = full_directory.find('\\'); slash != std::string_view::npos;
       slash = full_directory.find('\\', slash + 1)) {
    directories_.insert(std::string(full_directory.substr(0, slash)));
  }
  directories_.insert(std::string(full_directory));
}

std::optional<Handle> SimulatedDos::FreeHandle() const {
  if (static_cast<int>(handles_.size()) >= max_open_handles_) return std::nullopt;
  // Takes the lowest free number, so a closed handle is given out again: with 5 and 6 open,
  // closing 5 makes the next one 5. The loop ends because only finitely many are in use.
  for (Handle handle = kFirstHandle;; ++handle) {
    if (!handles_.contains(handle)) return handle;
  }
}

// Logs the request before looking for a fault, so it shows in the log even if a routine never
// returns. Callers get its index and no reference, because a routine may make requests of its own
// and so grow requests_.
std::pair<std::size_t, std::optional<Fault>> SimulatedDos::Begin(Request request) {
  const std::size_t at = requests_.size();
  requests_.push_back(std::move(request));
  const Request& recorded = requests_[at];

  std::optional<Fault> due;
  // Goes through all injections even after one has come due, so that the others keep counting this
  // request and a second one due here is noticed.
  for (auto injection = injections_.begin(); injection != injections_.end();) {
    const bool counts =
        injection->kind ? *injection->kind == recorded.kind : injection->fault.AppliesTo(recorded);
    // Only a request that counts lowers the number: with 2 remaining, the first leaves 1 and
    // passes, the second reaches 0 and is due.
    if (!counts || --injection->remaining > 0) {
      ++injection;
      continue;
    }
    if (!injection->fault.AppliesTo(recorded)) {
      throw std::logic_error(injection->fault.Describe() + " cannot fire at \"" +
                             recorded.Describe() + "\"");
    }
    if (due)
      throw std::logic_error("two injected faults are due at \"" + recorded.Describe() + "\"");
    due = injection->fault;
    // Removed once due, so an injection fires a single time.
    injection = injections_.erase(injection);
  }
  return {at, due};
}

DosResult SimulatedDos::Finish(std::size_t at, DosResult result, std::uint16_t extended) {
  requests_[at].result = result;
  // A success leaves the earlier extended error standing, so 59h reports the last failure even
  // after requests that went well.
  if (!result.ok()) extended_error_ = extended != 0 ? extended : result.error;
  return result;
}

// True means that the request is over and `result` is its answer; false means that the caller
// carries on with it.
bool SimulatedDos::Fire(const Fault& fault, std::size_t at, DosResult& result) {
  requests_[at].fault = true;
  fault_fired_ = true;
  switch (fault.kind) {
    case Fault::Kind::kDosError:
      result = Finish(at, DosResult::Failure(fault.code), fault.extended);
      return true;
    case Fault::Kind::kCritical:
      // Written before the routine is entered, so the log names the critical error even when the
      // routine leaves by an exception.
      requests_[at].fired = "critical " + Hex2(fault.critical.code);
      extended_error_ = fault.extended != 0 ? fault.extended : fault.code;
      EnterCritical(fault.critical);
      // Only an "ignore" comes back: the request then counts as done.
      result = DosResult::Success(0);
      requests_[at].result = result;
      return true;
    case Fault::Kind::kInterrupt:
      requests_[at].fired = "interrupt " + Hex2(fault.interrupt);
      EnterInterrupt(fault.interrupt);
      return false;
    case Fault::Kind::kShortWrite:
    // Write and AllocateChannelBlock carry out these two themselves and set the same marks.
    case Fault::Kind::kNoMemory:
      break;
  }
  return false;
}

void SimulatedDos::EnterCritical(const CriticalError& critical) {
  InterruptRoutine* routine = Vector(vector::kCriticalError);
  // A test that injects a critical error before the program has installed its routine is told so,
  // instead of seeing the request quietly succeed.
  if (routine == nullptr) {
    throw std::logic_error("a critical error was injected but no INT 24h routine is installed");
  }
  routine->Enter(&critical);
}

void SimulatedDos::EnterInterrupt(std::uint8_t number) {
  InterruptRoutine* routine = Vector(number);
  if (routine == nullptr) {
    throw std::logic_error("interrupt " + Hex2(number) + " fired but no routine is installed");
  }
  // No error details go along here, unlike in EnterCritical. If the routine returns, the caller
  // simply continues.
  routine->Enter(nullptr);
}

}  // namespace tambriol::platform
