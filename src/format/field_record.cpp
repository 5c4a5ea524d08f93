/*
 * Builds a field record in plain form; nothing here complements it.
 */
#include "format/field_record.h"

#include <cstring>

#include "format/little_endian.h"

namespace vypak {

void EncodeFieldRecord(const char* name, size_t nameLength, uint32_t length, int32_t type,
                       uint8_t out[kRecordSize]) {
  if (nameLength > kNameCapacity) nameLength = kNameCapacity;
  // Clearing all 65 bytes first leaves zeros after a short name and at byte 64.
  std::memset(out, 0, kNameAreaSize);
  std::memcpy(out, name, nameLength);
  StoreLE32(out + kRecordLengthOffset, length);
  StoreLE32(out + kRecordTypeOffset, static_cast<uint32_t>(type));
}

}  // namespace vypak
