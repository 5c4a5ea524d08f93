// EncodeFieldArea (api/field_area.h), inline: the save hands it different
// sinks, and each is called once per buffer.
#pragma once

#include <algorithm>
#include <cstring>

#include "format/complement.h"
#include "format/field_record.h"
#include "format/layout.h"
#include "item/item.h"

namespace vypak {

template <typename Sink>
VyPakStatus EncodeFieldArea(Item& item, uint64_t from, uint8_t* buffer, size_t bufferSize,
                            Sink&& sink) {
  size_t used = 0;
  uint64_t offset = 0;
  VyPakStatus status = VYPAK_OK;
  const auto hand = [&]() {
    ComplementBytes(buffer, used);
    const VyPakStatus s = sink(buffer, used, offset);
    offset += used;
    used = 0;
    return s;
  };
  ForEachField(item, [&](const ItemField& field) {
    if (status != VYPAK_OK) return;
    const uint32_t length = field.Length();
    if (used == 0 && offset + kRecordSize + length <= from) {  // GCOVR_EXCL_BR_LINE: from 0, as a comparison encodes, no entry ends before `from`
      offset += kRecordSize + length;  // wholly before `from`
      return;
    }
    // A record and a value kept inside the field are copied in one piece.
    const bool inline_ = length <= ItemField::kInlineSize;
    const size_t room = kRecordSize + (inline_ ? ItemField::kInlineSize : 0);
    if (bufferSize - used < room && (status = hand()) != VYPAK_OK) return;
    uint8_t* out = buffer + used;
    field.CopyNameArea(reinterpret_cast<char*>(out), kNameAreaSize);
    EncodeFieldRecordNumbers(length, field.type, out);
    if (inline_) {
      if (length) std::memcpy(out + kRecordSize, field.Value(), ItemField::kInlineSize);
      used += kRecordSize + length;
      return;
    }
    used += kRecordSize;
    const uint8_t* p = field.Value();
    for (size_t left = length; left > 0;) {
      if (used == bufferSize && (status = hand()) != VYPAK_OK) return;
      const size_t n = std::min(left, bufferSize - used);
      std::memcpy(buffer + used, p, n);
      used += n;
      p += n;
      left -= n;
    }
  });
  if (status == VYPAK_OK) status = hand();
  return status;
}

}  // namespace vypak
