// Reading and writing the field area of a package.
#pragma once

#include <cstddef>
#include <cstdint>

#include "item/item.h"
#include "scan/byte_source.h"
#include "scan/package_scan.h"
#include "vypak.h"

namespace vypak {

// Reads the committed field area that `layout` describes into the item's
// table, whose header is already the committed one.  VYPAK_OK;
// VYPAK_INVALID_PACKAGE when the area is damaged or cannot be read;
// VYPAK_OUT_OF_MEMORY when a field the file holds whole finds no memory.
// The table is empty after a failure.
VyPakStatus ReadFieldArea(ByteSource& source, const PackageLayout& layout, Item& item);

// The bytes the item's field area takes.
uint64_t FieldAreaSize(Item& item);

// Encodes the item's field area in name order, in stored form, through
// `buffer` of `bufferSize` bytes, and hands each filled piece to
// `sink(stored, size, areaOffset)`, which answers VYPAK_OK to go on.  A
// piece may be changed by the sink; the last one may be empty.  Entries
// that end at or before the area's byte `from` are passed over, not
// encoded.  Returns VYPAK_OK or the sink's first other answer (no piece
// follows it).
template <typename Sink>
VyPakStatus EncodeFieldArea(Item& item, uint64_t from, uint8_t* buffer, size_t bufferSize,
                            Sink&& sink);

// The buffer size used to read a field area.
inline constexpr uint32_t kFieldAreaBufferSize = 64 * 1024;

}  // namespace vypak

#include "api/field_area_encode.h"
