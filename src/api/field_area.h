// Reading and writing the field area of a package.
#pragma once

#include <cstdint>

#include "item/item.h"
#include "platform/file.h"
#include "vypak.h"

namespace vypak {

// Reads `item.header->fieldCount` entries from the file's position, which is
// `position` bytes into a file of `fileSize` bytes, into the item's table.
// False when the area is damaged, unreadable, or a field finds no memory;
// the table is then empty.  `*end` is where the last entry ended.
bool ReadFieldArea(File& file, Item& item, uint64_t position, uint64_t fileSize, uint64_t* end);

// The bytes the item's field area takes.
uint64_t FieldAreaSize(Item& item);

// Writes every field in name order at the file's position, which is
// `offset`, through `buffer` of `bufferSize` bytes.  The item's values are
// plain afterwards.  Returns VYPAK_OK, or the status of the first write that
// failed (later fields are not written).
VyPakStatus WriteFieldArea(File& file, uint64_t offset, Item& item, uint8_t* buffer,
                           uint32_t bufferSize);

// The buffer size used for the field area in either direction.
inline constexpr uint32_t kFieldAreaBufferSize = 64 * 1024;

}  // namespace vypak
