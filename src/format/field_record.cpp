#include "format/field_record.h"

#include <cstring>

#include "format/little_endian.h"

namespace vypak {

void EncodeFieldRecord(const char* name, size_t nameLength, uint32_t length, int32_t type,
                       uint8_t out[kRecordSize]) {
  if (nameLength > kNameCapacity) nameLength = kNameCapacity;
  std::memset(out, 0, kNameAreaSize);
  std::memcpy(out, name, nameLength);
  StoreLE32(out + kRecordLengthOffset, length);
  StoreLE32(out + kRecordTypeOffset, static_cast<uint32_t>(type));
}

FieldRecord DecodeFieldRecord(const uint8_t in[kRecordSize]) {
  const void* zero = std::memchr(in, 0, kNameCapacity);
  const size_t nameLength =
      zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - in) : kNameCapacity;
  FieldRecord record;
  record.name = {reinterpret_cast<const char*>(in), nameLength};
  record.length = LoadLE32(in + kRecordLengthOffset);
  record.type = static_cast<int32_t>(LoadLE32(in + kRecordTypeOffset));
  return record;
}

}  // namespace vypak
