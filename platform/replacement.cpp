#include "platform/replacement.h"

#include <array>
#include <utility>

namespace tambriol::platform {
namespace {

constexpr std::string_view kSuffixStart = ".tmp-";
constexpr std::size_t kRandomDigits = 16;
constexpr std::size_t kSuffixLength = kSuffixStart.size() + kRandomDigits;
// Random names clash only with what someone planted; this many tries outlast that.
constexpr int kNameAttempts = 100;

bool AllHex(std::string_view text) {
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return !text.empty();
}

bool AllDecimal(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// Random bits into `bits`; left as they are where the system gives none (the clock
// would be no harder to guess).
void RandomBits(ReplacementSite& site, std::uint64_t& bits) {
  std::array<std::uint8_t, 8> bytes{};
  if (!site.FillRandom(bytes)) return;
  bits = 0;
  for (const std::uint8_t byte : bytes) bits = bits << 8 | byte;
}

}  // namespace

std::string NewFileSuffix(std::uint64_t bits) {
  std::string suffix(kSuffixStart);
  for (int shift = 60; shift >= 0; shift -= 4) {
    suffix.push_back("0123456789abcdef"[(bits >> shift) & 0xF]);
  }
  return suffix;
}

bool IsNewFileSuffix(std::string_view suffix) {
  if (!suffix.starts_with(kSuffixStart)) return false;
  const std::string_view rest = suffix.substr(kSuffixStart.size());
  if (rest.size() == kRandomDigits && AllHex(rest)) return true;
  // Earlier builds named them "<pid>-<n>".
  const std::size_t dash = rest.find('-');
  return dash != std::string_view::npos && AllDecimal(rest.substr(0, dash)) &&
         AllDecimal(rest.substr(dash + 1));
}

Replacement::Replacement(std::unique_ptr<ReplacementSite> site) : site_(std::move(site)) {}

Replacement::~Replacement() { Abandon(); }

HostError Replacement::Make() {
  const HostError error = MakeBeside();
  if (error == 0) return 0;
  InPlaceFile* const old_file = site_->InPlace(error);
  if (old_file == nullptr) return error;
  in_place_ = std::make_unique<InPlaceWriter>(*old_file);
  const HostError begun = in_place_->Begin();
  if (begun != 0) in_place_.reset();
  return begun;
}

HostError Replacement::MakeBeside() {
  if (site_->MayClearLeftovers()) ClearLeftovers();
  HostError error = 0;
  bool taken = true;
  // The name a next run would look for first; random ones where it is in use, or
  // the ones after it where the system gives no random bits.
  std::uint64_t bits = 0;
  if (site_->PreparedNameBits(bits)) {
    error = site_->MakeNew(NewFileSuffix(bits), taken);
    ++bits;
  }
  if (taken) {
    RandomBits(*site_, bits);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++bits) {
      error = site_->MakeNew(NewFileSuffix(bits), taken);
      if (!taken) break;
    }
  }
  if (error != 0) return error;
  new_file_ = true;
  if (const HostError taken_over = site_->TakeOverAttributes(); taken_over != 0) {
    Abandon();
    return taken_over;
  }
  return 0;
}

void Replacement::ClearLeftovers() {
  site_->ListSuffixes(kSuffixLength, [this](std::string_view suffix) {
    if (IsNewFileSuffix(suffix)) site_->RemoveLeftover(suffix);
  });
}

HostError Replacement::Write(std::span<const std::uint8_t> bytes, std::size_t& stored) {
  if (in_place_ != nullptr) return in_place_->Write(bytes, stored);
  return site_->WriteNew(bytes, stored);
}

HostError Replacement::MakeDurable() {
  return in_place_ != nullptr ? in_place_->Flush() : site_->FlushNew();
}

NewFile::Placed Replacement::PutInPlace() {
  if (in_place_ != nullptr) return in_place_->Place();
  Placed placed;
  if (const HostError error = site_->CloseNew(); error != 0) {
    placed.error = error;
    Abandon();
    return placed;
  }
  if (const HostError error = site_->RenameNewOver(); error != 0) {
    placed.error = error;
    Abandon();
    return placed;
  }
  new_file_ = false;
  placed.replaced = true;
  placed.error = site_->FlushDirectory();
  return placed;
}

void Replacement::Abandon() {
  if (in_place_ != nullptr) in_place_->Abandon();
  if (new_file_) site_->RemoveNew();
  new_file_ = false;
}

}  // namespace tambriol::platform
