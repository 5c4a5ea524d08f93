/*
 * Computes SHA-256 digests with the platform's own library, bcrypt on Windows and libcrypto
 * elsewhere, and converts digests to hex and back. The constructor starts a hash, Update feeds it
 * bytes in as many calls as the caller likes, and Finish closes it and returns the digest, so it
 * comes last and once. The library handles live in State, which frees them even when the
 * constructor throws halfway. Library failures are thrown as exceptions, while hex that does not
 * parse gives nullopt.
 */
#include "text/digest.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#if defined(_WIN32)
#  include <windows.h>
#  include <bcrypt.h>
#else
#  include <openssl/evp.h>
#endif

namespace vypak::cli {

#if defined(_WIN32)

namespace {

[[noreturn]] void Failed(const char* what) {
  throw std::runtime_error(std::string("the system's SHA-256 (bcrypt.dll) failed in ") + what);
}

// Negative NTSTATUS values are warnings and errors; zero and above mean success or information.
bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::unique_ptr<UCHAR[]> object;  // the hash object's memory, owned here

  // The hash goes before the provider it was created from. Its memory in `object` is released only
  // after this body has run, so it is still there while the hash is destroyed.
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!Succeeded(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM,
                                             nullptr, 0))) {
    Failed("BCryptOpenAlgorithmProvider");
  }
  DWORD objectLength = 0;
  ULONG written = 0;
  if (!Succeeded(BCryptGetProperty(state_->algorithm, BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&objectLength), sizeof objectLength,
                                   &written, 0))) {
    Failed("BCryptGetProperty");
  }
  // The provider tells how much memory a hash object takes; the buffer has to live as long as the
  // hash does.
  state_->object = std::make_unique<UCHAR[]>(objectLength);
  if (!Succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, state_->object.get(),
                                  objectLength, nullptr, 0, 0))) {
    Failed("BCryptCreateHash");
  }
}

// Defined here, where State is complete, because the unique_ptr needs the whole type to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
  // The call takes a non-const pointer but only reads the input.
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  while (size > 0) {
    // The length parameter has 32 bits while size_t may have 64, so large input goes in pieces of
    // at most 1 GiB: 2.5 GiB takes three calls.
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!Succeeded(BCryptHashData(state_->hash, bytes, piece, 0))) Failed("BCryptHashData");
    bytes += piece;
    size -= piece;
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  if (!Succeeded(BCryptFinishHash(state_->hash, digest.data(), kSha256Size, 0))) {
    Failed("BCryptFinishHash");
  }
  return digest;
}

#else

namespace {

[[noreturn]] void Failed(const char* what) {
  throw std::runtime_error(std::string("libcrypto's SHA-256 failed in ") + what);
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) Failed("EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
  // Nothing to add, and `data` may then be null.
  if (size == 0) return;
  if (EVP_DigestUpdate(state_->context, data, size) != 1) Failed("EVP_DigestUpdate");
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length written is compared as well, so a digest of another size is never returned as
  // whole.
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 ||
      length != kSha256Size) {
    Failed("EVP_DigestFinal_ex");
  }
  return digest;
}

#endif

std::string DigestHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * kSha256Size);
  for (const uint8_t b : digest) {
    // High half first: the byte 0xA7 gives "a7".
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

// Takes exactly the length DigestHex writes, in lower or upper case, with no prefix or spaces.
std::optional<Sha256Digest> ParseDigestHex(std::string_view text) {
  if (text.size() != 2 * kSha256Size) return std::nullopt;
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest digest{};
  for (size_t i = 0; i < kSha256Size; ++i) {
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    // Checked before the halves are joined, as the -1 of a bad character would otherwise end up in
    // the byte. For "a7" the halves 10 and 7 give 167.
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

}  // namespace vypak::cli
