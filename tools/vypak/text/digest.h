// SHA-256 of a stream of bytes, through the platform's own implementation:
// libcrypto's EVP interface on Linux, CNG (bcrypt.dll) on Windows.
#pragma once

#include <array>
#include <vector>
#include <thread>
#include <mutex>
#include <exception>
#include <condition_variable>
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

// SHA-256 of the pieces it is given, hashed on a thread of its own while the
// caller copies on: each piece is taken into one of two buffers of its own,
// so the caller's buffer may be used again at once, and a third piece waits
// only until the first is hashed.  The digest thus costs the copy little
// more than the time of the slower of the two.
class PieceHasher {
 public:
  PieceHasher() : thread_([this] { Run(); }) {}
  ~PieceHasher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  void Add(const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return pending_ < 2 || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    // The slot after those pending is not being hashed.
    std::vector<uint8_t>& piece = pieces_[(first_ + pending_) % 2];
    lock.unlock();
    piece.assign(data, data + size);
    lock.lock();
    ++pending_;
    wake_.notify_all();
  }

  // The digest of every piece added.
  Sha256Digest Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return pending_ == 0 || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    return hash_.Finish();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ > 0 || stop_; });
      if (pending_ == 0 || failure_) return;
      const std::vector<uint8_t>& piece = pieces_[first_];
      lock.unlock();
      std::exception_ptr failure;
      try {
        hash_.Update(piece.data(), piece.size());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure) failure_ = failure;
      first_ = (first_ + 1) % 2;
      --pending_;
      wake_.notify_all();
    }
  }

  Sha256 hash_;
  std::vector<uint8_t> pieces_[2];
  size_t first_ = 0;    // the slot of the oldest piece pending
  size_t pending_ = 0;  // pieces taken and not yet hashed
  bool stop_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;  // last, so that it starts once the rest is made
};

}  // namespace vypak::cli
