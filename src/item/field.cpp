#include "item/field.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vypak {

namespace {

// Copies `size` bytes, at most 64, with a few fixed-size moves that may
// overlap: names are copied once per field when a package opens, and a call
// to memcpy would cost more than the copy.
template <size_t kStep>
void CopyEnds(char* to, const char* from, size_t size) {
  std::memcpy(to, from, kStep);
  std::memcpy(to + size - kStep, from + size - kStep, kStep);
}

void CopyName(char* to, const char* from, size_t size) {
  if (size > 32) {
    CopyEnds<32>(to, from, size);
  } else if (size >= 16) {
    CopyEnds<16>(to, from, size);
  } else if (size >= 8) {
    CopyEnds<8>(to, from, size);
  } else if (size >= 4) {
    CopyEnds<4>(to, from, size);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

}  // namespace

ItemField::ItemField(std::string_view name, uint32_t length, int32_t type_)
    : inlineName_{}, type(type_), block_(nullptr) {
  name = name.substr(0, kNameCapacity);
  if (name.size() > kInlineName) {
    nameBlock_ = new char[kNameAreaSize]();
    CopyName(nameBlock_, name.data(), name.size());
  } else {
    CopyName(inlineName_, name.data(), name.size());
  }
  nameLength_ = static_cast<uint8_t>(name.size());
  if (length > kInlineSize) {
    try {
      block_ = new uint8_t[length];
    } catch (...) {
      ReleaseName();
      throw;
    }
  }
  length_ = length;
}

// The name's union and the value's union are copied whole: each holds
// either the bytes or the block's pointer.
ItemField::ItemField(ItemField&& other) noexcept
    : type(other.type), length_(other.length_), nameLength_(other.nameLength_) {
  std::memcpy(inlineName_, other.inlineName_, kInlineName);
  std::memcpy(bytes_, other.bytes_, kInlineSize);
  other.length_ = 0;
  other.block_ = nullptr;
  other.nameLength_ = 0;
}

ItemField& ItemField::operator=(ItemField&& other) noexcept {
  if (this != &other) {
    ReleaseValue();
    ReleaseName();
    std::memcpy(inlineName_, other.inlineName_, kInlineName);
    nameLength_ = other.nameLength_;
    type = other.type;
    length_ = other.length_;
    std::memcpy(bytes_, other.bytes_, kInlineSize);
    other.length_ = 0;
    other.block_ = nullptr;
    other.nameLength_ = 0;
  }
  return *this;
}

void ItemField::ResizeValue(uint32_t length) {
  uint8_t* block = detail::BlockFor(length);  // first, so that a failure changes nothing
  ReleaseValue();
  length_ = length;
  block_ = block;
}

void ItemField::SwapValue(ItemField& other) noexcept {
  std::swap(type, other.type);
  std::swap(length_, other.length_);
  uint8_t held[kInlineSize];
  std::memcpy(held, bytes_, kInlineSize);
  std::memcpy(bytes_, other.bytes_, kInlineSize);
  std::memcpy(other.bytes_, held, kInlineSize);
}

void ItemField::ReleaseValue() noexcept {
  if (length_ > kInlineSize) delete[] block_;
  length_ = 0;
  block_ = nullptr;
}

void ItemField::ReleaseName() noexcept {
  if (HasNameBlock()) delete[] nameBlock_;
  nameLength_ = 0;
}

ItemField MakeField(std::string_view name, uint32_t length, int32_t type) {
  return ItemField(name, length, type);
}

bool NameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  // Neighbouring names mostly differ within their first 8 bytes, which one
  // comparison of two numbers decides without a loop.
  if (n >= 8) {
    const uint64_t x = detail::LoadBigEndian64(a.data());
    const uint64_t y = detail::LoadBigEndian64(b.data());
    if (x != y) return x < y;
    i = 8;
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool NamesEqual(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    // Eight bytes at a time; the last step overlaps the one before it.
    for (size_t i = 0; i + 8 < n; i += 8) {
      uint64_t u, v;
      std::memcpy(&u, x + i, 8);
      std::memcpy(&v, y + i, 8);
      if (u != v) return false;
    }
    uint64_t u, v;
    std::memcpy(&u, x + n - 8, 8);
    std::memcpy(&v, y + n - 8, 8);
    return u == v;
  }
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace vypak
