#pragma once
// The record of requests: a wrapper around any implementation of the MS-DOS services
// that keeps every request the program makes, in order, with its outcome. A request is
// recorded before it is passed down, so the requests that an interrupt routine makes
// while it is under way follow it; a fault that fires marks it. Consecutive console
// outputs are kept as one entry (request.h), as a report is hundreds of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "tests/support/simulated_dos/fault_injection.h"
#include "tests/support/simulated_dos/forwarding_dos.h"
#include "tests/support/simulated_dos/request.h"
#include "tests/support/simulated_dos/text_store.h"

namespace tambriol::platform {

class RecordingDos : public ForwardingDos, public FaultListener {
 public:
  explicit RecordingDos(DosServices& inner);
  // The record's requests view its own texts: a copy would view the original's.
  RecordingDos(const RecordingDos&) = delete;
  RecordingDos& operator=(const RecordingDos&) = delete;
  ~RecordingDos() override = default;

  [[nodiscard]] const std::vector<Request>& Requests() const { return requests_; }
  // Describe() of each request of the given kinds, in order, a line for each console
  // output of a run.
  [[nodiscard]] std::vector<std::string> Describe(const std::set<RequestKind>& kinds) const;
  // Open, create, read, write, close and rename, described.
  [[nodiscard]] std::vector<std::string> FileRequests() const;
  // Handles that an open or create gave and no close has let go (a failed close lets
  // its handle go too): what a run leaves open, whatever the implementation underneath.
  [[nodiscard]] std::set<Handle> HandlesLeftOpen() const;

  // Marks the innermost request under way.
  void OnFault(std::string_view fired) override;
  // A byte that joins a run is added to it and goes straight down: nothing settles a
  // console output, and no fault fires at one.
  void ConsoleOutput(std::uint8_t byte) override;

 protected:
  // A request is under way from its record until it leaves, or until a routine that
  // takes a fault over leaves it for good.
  std::optional<DosResult> Before(const Request& request) override;
  void After(const Request& request, Outcome outcome) noexcept override;

 private:
  // Whether a console output now joins the last entry: one finished, and not marked.
  [[nodiscard]] bool ExtendsConsoleRun() const;

  // Adds a console output's byte to the run that is the last entry.
  void ExtendConsoleRun(std::string_view byte);

  std::vector<Request> requests_;
  TextStore texts_;                     // what the requests' views see
  std::vector<std::size_t> under_way_;  // innermost last
};

}  // namespace tambriol::platform
