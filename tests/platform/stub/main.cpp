// The shared stand-in over the stub host: a file made, replaced, made ready, renamed
// and read back through the stand-in's requests alone. Exits 0 when every request gave
// what MS-DOS gives, else the number of the first that did not.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/host_dos.h"
#include "tests/platform/stub/host.h"

namespace {

using tambriol::platform::Access;
using tambriol::platform::DosResult;
using tambriol::platform::HostDos;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool Rewrite(HostDos& dos, const std::string& path, const std::string& bytes, bool create) {
  const DosResult opened = create ? dos.Create(path) : dos.Open(path, Access::kWriteOnly);
  return opened.ok() && dos.Write(opened.value, {}).ok() &&
         dos.Write(opened.value, Bytes(bytes)).value == bytes.size() &&
         dos.Close(opened.value).ok();
}

std::string ReadBack(HostDos& dos, const std::string& path) {
  const DosResult opened = dos.Open(path, Access::kReadOnly);
  if (!opened.ok()) return "(not opened)";
  std::string bytes;
  std::array<std::uint8_t, 4> buffer{};
  for (DosResult read = dos.Read(opened.value, buffer); read.ok() && read.value > 0;
       read = dos.Read(opened.value, buffer)) {
    bytes.append(buffer.begin(), buffer.begin() + read.value);
  }
  dos.Close(opened.value);
  return bytes;
}

}  // namespace

int main() {
  auto& files = tambriol::platform::stub_host::Files();
  HostDos dos;
  if (!Rewrite(dos, "C:\\STATE", "old", /*create=*/true)) return 1;
  if (!Rewrite(dos, "C:\\STATE", "new", /*create=*/false) || ReadBack(dos, "C:\\STATE") != "new") {
    return 2;
  }
  if (dos.Rename("C:\\LOG", "C:\\ARCHIVE").error != 2) return 3;  // no log yet: file not found
  files["C:\\LOG"] = "log";
  const std::string ready = "ready";
  if (dos.PrepareWrite("C:\\STATE", Bytes(ready), {}).value != ready.size()) return 4;
  if (!dos.Rename("C:\\LOG", "C:\\ARCHIVE").ok() || files.contains("C:\\LOG")) return 5;
  if (!Rewrite(dos, "C:\\STATE", ready, /*create=*/false) || files.at("C:\\STATE") != ready) {
    return 6;
  }
  if (files.size() != 2) return 7;  // nothing left beside them
  dos.EndProgram(0);
}
