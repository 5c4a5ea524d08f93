// The 73-byte field record that precedes each value in the field area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/layout.h"

namespace vypak {

// A plain record's parts; `name` points into the record's bytes.
struct FieldRecord {
  std::string_view name;
  uint32_t length = 0;
  int32_t type = 0;
};

// Plain byte form: the name's first 64 bytes zero-padded, byte 64 zero.
// `name` may be any length; it is cut to 64 characters.
void EncodeFieldRecord(const char* name, size_t nameLength, uint32_t length, int32_t type,
                       uint8_t out[kRecordSize]);

// Takes the name up to its first zero within 64 bytes; byte 64 is ignored.
FieldRecord DecodeFieldRecord(const uint8_t in[kRecordSize]);

}  // namespace vypak
