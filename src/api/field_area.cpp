#include "api/field_area.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "api/buffer.h"
#include "format/field_record.h"
#include "format/layout.h"

namespace vypak {
namespace {

// Fills the value of `field`, whose record the reader has passed.
bool TakeValue(AreaReader& reader, ItemField& field) {
  const uint32_t size = field.Length();
  if (size == 0) return true;
  if (size <= ItemField::kInlineSize && reader.Buffered() >= ItemField::kInlineSize) {
    // The value is kept inside its field, which has room for a copy of
    // fixed size: cheaper than a copy of `size` bytes.
    std::memcpy(field.Value(), reader.Data(), ItemField::kInlineSize);
    reader.Skip(size);
    return true;
  }
  return reader.Take(field.Value(), size);
}

VyPakStatus ReadFields(ByteSource& source, const PackageLayout& layout, Item& item) {
  const uint32_t count = layout.committed.fieldCount;
  if (count == 0) return VYPAK_OK;
  const uint64_t remaining = layout.AreaLimit();
  // Room for what the file can hold at most, never for what a damaged count
  // claims.
  item.fields.Reserve(static_cast<size_t>(std::min<uint64_t>(count, remaining / kRecordSize)));
  // A small field area needs no full-sized buffer.
  ScratchBuffer buffer(static_cast<size_t>(
      std::clamp<uint64_t>(remaining, kRecordSize, kFieldAreaBufferSize)));
  AreaReader reader(source, layout, buffer.data(), buffer.size());
  ScanProblem problem;
  // Taken in place whatever the order; the table sorts the names at the
  // end if they did not come in order (a package this library wrote
  // stores them sorted).  The walk has checked each length against the
  // file, so a value that finds no memory is lack of memory, not damage.
  const WalkEnd end = WalkFieldArea(reader, layout, count, &problem, [&](const FieldRecord& r,
                                                                         uint32_t) {
    return TakeValue(reader, item.fields.Load(r));
  });
  if (end != WalkEnd::kDone) return VYPAK_INVALID_PACKAGE;
  item.fields.FinishLoading();
  return VYPAK_OK;
}

}  // namespace

VyPakStatus ReadFieldArea(ByteSource& source, const PackageLayout& layout, Item& item) {
  VyPakStatus status = VYPAK_INVALID_PACKAGE;
  try {
    status = ReadFields(source, layout, item);
  } catch (...) {  // only lack of memory throws
    status = VYPAK_OUT_OF_MEMORY;
  }
  if (status != VYPAK_OK) ReleaseFields(item);
  return status;
}

uint64_t FieldAreaSize(Item& item) {
  // A sum needs no name order: the array is read front to back.
  uint64_t size = 0;
  item.fields.ForEachStored([&](const ItemField& field) { size += kRecordSize + field.Length(); });
  return size;
}

}  // namespace vypak
