#include "item/field.h"

#include <cstring>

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

void ItemField::ResizeValue(uint32_t length) {
  uint8_t* block = detail::BlockFor(length);  // first, so that a failure changes nothing
  ReleaseValue();
  length_ = length;
  block_ = block;
}

ItemField MakeField(std::string_view name, uint32_t length, int32_t type) {
  return ItemField(name, length, type);
}

}  // namespace vypak
