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

NameBitsOfPieces& NameBitsOfPieces::Add(std::string_view piece) {
  // FNV-1a over the bytes; Bits() adds one step of a 64-bit mix.
  for (const char c : piece) hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  return *this;
}

std::uint64_t NameBitsOfPieces::Bits() const {
  std::uint64_t bits = hash_;
  bits ^= bits >> 30;
  bits *= 0xBF58476D1CE4E5B9ULL;
  bits ^= bits >> 27;
  bits *= 0x94D049BB133111EBULL;
  return bits ^ (bits >> 31);
}

std::uint64_t NameBitsOf(std::string_view text) { return NameBitsOfPieces().Add(text).Bits(); }

Replacement::Replacement(std::unique_ptr<ReplacementSite> site, bool clear_leftovers)
    : site_(std::move(site)), clear_leftovers_(clear_leftovers) {}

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

void Replacement::UseNames(std::span<const std::uint64_t> names) {
  names_.assign(names.begin(), names.end());
}

HostError Replacement::MakeBeside() {
  HostError error = 0;
  bool taken = true;
  // The caller's names, which a next run looks for: where all are taken, none else,
  // as a file under another name would be found by no one. Otherwise random names,
  // or the ones after the first where the system gives no random bits.
  for (const std::uint64_t bits : names_) {
    error = site_->MakeNew(NewFileSuffix(bits), taken);
    if (!taken) break;
  }
  if (names_.empty()) {
    std::uint64_t bits = 0;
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

// Once: a second listing would find only what live runs hold.
void Replacement::ClearLeftovers() {
  if (!clear_leftovers_) return;
  clear_leftovers_ = false;
  site_->ListSuffixes(kSuffixLength, [this](std::string_view suffix) {
    if (IsNewFileSuffix(suffix)) site_->RemoveLeftover(suffix);
  });
}

HostError Replacement::LeaveRecord(std::span<const std::uint8_t> bytes) {
  if (in_place_ == nullptr || names_.empty()) return 0;
  HostError error = 0;
  bool taken = true;
  bool made = false;
  for (const std::uint64_t bits : names_) {
    error = site_->MakeRecord(NewFileSuffix(bits), taken, made);
    if (!taken) break;
  }
  if (error != 0) return error;  // every name taken among them: no record nobody finds
  // Not allowed a file of its own here: written in place as before, without one.
  if (!made) return 0;
  std::size_t stored = 0;
  error = site_->WriteNew(bytes, stored);
  if (error == 0) error = site_->FlushNew();
  if (error == 0) error = site_->CloseNew();
  if (error != 0) {
    site_->RemoveNew();
    return error;
  }
  record_ = true;
  return 0;
}

HostError Replacement::MakeNameDurable() { return site_->FlushDirectory(); }

HostError Replacement::Write(std::span<const std::uint8_t> bytes, std::size_t& stored) {
  if (in_place_ != nullptr) return in_place_->Write(bytes, stored);
  return site_->WriteNew(bytes, stored);
}

HostError Replacement::MakeDurable() {
  return in_place_ != nullptr ? in_place_->Flush() : site_->FlushNew();
}

Placed Replacement::PutInPlace() {
  if (in_place_ != nullptr) {
    const Placed placed = in_place_->Place();
    // The new state is in place and on the disk: the file that held it meanwhile is
    // not wanted.
    if (placed.error == 0) {
      if (record_) site_->RemoveNew();
      record_ = false;
      ClearLeftovers();
    }
    return placed;
  }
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
  ClearLeftovers();
  return placed;
}

void Replacement::Abandon() {
  // Growth behind an old file's end is nobody's: undone whatever comes.
  if (in_place_ != nullptr) in_place_->Abandon();
  // Committed: a next run finishes from what was made.
  if (committed_) return;
  if (new_file_ || record_) site_->RemoveNew();
  new_file_ = false;
  record_ = false;
}

}  // namespace tambriol::platform
