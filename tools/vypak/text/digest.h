// SHA-256 of a stream of bytes, through the platform's own implementation:
// libcrypto's EVP interface on Linux, CNG (bcrypt.dll) on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vypak::cli {

inline constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

// A running SHA-256.  Feed it with Update in pieces of any size, then call
// Finish once.  Failures of the underlying implementation (which come only
// from resources it cannot get) throw std::runtime_error, or std::bad_alloc
// for memory.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  // The digest of everything fed so far; no Update may follow.
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 64 lowercase hex digits.
std::string DigestHex(const Sha256Digest& digest);

// Reads a digest written as 64 hex digits (either case, nothing else).
std::optional<Sha256Digest> ParseDigestHex(std::string_view text);

}  // namespace vypak::cli
