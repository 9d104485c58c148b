#pragma once
// What the tests of both stand-ins share: a text's bytes, a whole file read or
// written the way the program does it, through the machine's own requests, a machine
// in a scratch working directory, and what 44h must say of each kind of handle.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/dos_services.h"
#include "platform/native_dos.h"

namespace tambriol::platform::stand_in_test {

// A fixture whose machine is made only once the scratch directory (a host's own kind,
// made first) is the working directory.
template <typename Scratch>
class MachineInScratch : public ::testing::Test {
 protected:
  NativeDos& Machine() {
    if (!dos_) dos_ = std::make_unique<NativeDos>();
    return *dos_;
  }

  Scratch scratch_;
  std::unique_ptr<NativeDos> dos_;
};

// An opening by path, and the code it must fail with.
struct OpenCase {
  const char* path;
  Access access;
  std::uint16_t code;
};

// A handle of one kind (a host's own descriptor or handle) and what 44h must say of
// it: whether it is a character device, and whether it is the console.
template <typename Native>
struct DeviceCase {
  const char* description;
  Native handle;
  bool character_device;
  bool console;
};

template <typename Native>
void ExpectDescribed(const DeviceInfo& info, const DeviceCase<Native>& expected) {
  EXPECT_EQ(info.character_device, expected.character_device);
  EXPECT_EQ(info.console_input, expected.console);
  EXPECT_EQ(info.console_output, expected.console);
}

inline std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Opens, reads to the end and closes.
inline std::string ReadThroughDos(DosServices& dos, const std::string& path) {
  const DosResult opened = dos.Open(path, Access::kReadOnly);
  EXPECT_TRUE(opened.ok()) << "open " << path << " -> " << opened.error;
  std::string bytes;
  std::array<std::uint8_t, 7> buffer{};  // small, so that reading has to go on
  for (;;) {
    const DosResult read = dos.Read(opened.value, buffer);
    EXPECT_TRUE(read.ok());
    if (!read.ok() || read.value == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), read.value);
  }
  EXPECT_TRUE(dos.Close(opened.value).ok());
  return bytes;
}

// What the file layer does for the state file: opens an existing file for writing,
// cuts it, writes `bytes` (none: only the cut) and closes it.
inline void Rewrite(DosServices& dos, const std::string& path, const std::string& bytes) {
  const DosResult opened = dos.Open(path, Access::kWriteOnly);
  ASSERT_TRUE(opened.ok()) << opened.error;
  const DosResult cut = dos.Write(opened.value, {});
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(cut.value, 0);
  if (!bytes.empty()) {
    const DosResult written = dos.Write(opened.value, Bytes(bytes));
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(written.value, bytes.size());
  }
  EXPECT_TRUE(dos.Close(opened.value).ok());
}

// A rewrite of the file open for writing as `handle` on a disk without room for the
// new file: the cut succeeds, the first bytes come back short with none stored (the
// caller's full disk), and the close keeps the old contents.
inline void RewriteOnAFullDisk(DosServices& dos, Handle handle) {
  const DosResult cut = dos.Write(handle, {});
  EXPECT_TRUE(cut.ok());
  EXPECT_EQ(cut.value, 0);
  const DosResult first = dos.Write(handle, Bytes("DATE=24-03-15\r\nNUM=  1\r\n"));
  EXPECT_TRUE(first.ok());
  EXPECT_EQ(first.value, 0);
  EXPECT_TRUE(dos.Close(handle).ok());
}

}  // namespace tambriol::platform::stand_in_test
