#pragma once
// Runs the real tambriol binary in a directory of its own, as a user would.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tambriol::testing {

// A new empty directory under the system's temporary directory, removed afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, std::string_view bytes) const;
  [[nodiscard]] std::string Read(const std::string& name) const;
  [[nodiscard]] bool Exists(const std::string& name) const;
  // Every file in the directory with its bytes.
  [[nodiscard]] std::map<std::string, std::string> Snapshot() const;

 private:
  std::filesystem::path path_;
};

struct BinaryOutcome {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string output;    // everything written to standard output
};

// The binary under test: $TAMBRIOL_BINARY.
std::filesystem::path TambriolBinary();

// The binary with the given arguments after its name, started through
// $TAMBRIOL_EMULATOR (a program and its options, separated by blanks) where that is
// set: a cross build's binary runs only in its emulator. Made before a fork, so that
// the child only execs.
class BinaryCommand {
 public:
  explicit BinaryCommand(const std::vector<std::string>& arguments = {});
  BinaryCommand(const BinaryCommand&) = delete;
  BinaryCommand& operator=(const BinaryCommand&) = delete;
  // Replaces the calling process; returns only when the exec failed.
  void Exec() const;

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// Runs the binary in `directory` with standard input from /dev/null, with the
// given arguments after the program's name.
BinaryOutcome RunBinary(const std::filesystem::path& directory,
                        const std::vector<std::string>& arguments = {});

// Runs `program` in a child process the same way: in `directory`, standard input from
// /dev/null, standard output caught. `program` ends the child itself (_exit); one that
// returns ends it with status 127.
BinaryOutcome RunInChild(const std::filesystem::path& directory,
                         const std::function<void()>& program);

// Today's date stamp (yy-mm-dd) by the local clock.
std::string TodayStamp();

}  // namespace tambriol::testing
