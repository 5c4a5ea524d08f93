// Setting, querying and listing an item's fields.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "api/boundary.h"
#include "format/layout.h"
#include "item/item.h"

namespace vypak {
namespace {

// Names are stored under their first 64 characters, and looked up the same
// way, so a long name always meets its own field.
std::string_view FieldName(const char* name) {
#if defined(_WIN32)
  // The Windows runtime's strnlen is a call to a byte loop of its own; a
  // query makes one per call, so the loop is made here.
  size_t n = 0;
  while (n < kNameCapacity && name[n] != '\0') ++n;
  return {name, n};
#else
  return {name, ::strnlen(name, kNameCapacity)};
#endif
}

// Copies `size` bytes, at most 16, with fixed-size moves that may overlap,
// and clears `clear` bytes after them: a query copies one small value per
// call, and a library memcpy or memset (a plain byte loop in some runtimes)
// would cost more than the bytes.
void CopySmall(uint8_t* to, const uint8_t* from, size_t size) {
  if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

void CopyValue(uint8_t* to, const void* from, uint32_t length) {
  if (length <= ItemField::kInlineSize) {
    CopySmall(to, static_cast<const uint8_t*>(from), length);
  } else {
    std::memcpy(to, from, length);
  }
}

VyPakStatus SetValue(Item& item, std::string_view name, int32_t type, const void* value,
                     uint32_t length) {
  ItemField* field = FindField(item, name);
  if (field == nullptr) {
    ItemField added = MakeField(name, length, type);
    CopyValue(added.Value(), value, length);
    PutField(item, std::move(added));
    return VYPAK_OK;
  }
  // Without memory for a new length the field keeps its old value, length
  // and type.
  if (field->Length() != length) field->ResizeValue(length);
  CopyValue(field->Value(), value, length);
  field->type = type;
  return VYPAK_OK;
}

VyPakStatus QueryValue(Item& item, std::string_view name, int32_t type, void* buffer,
                       uint32_t* length) {
  const ItemField* field = FindField(item, name);
  if (field == nullptr) return VYPAK_NO_SUCH_FIELD;
  // The needed size is reported whatever type the caller named.
  if (field->Length() > *length) {
    *length = field->Length();
    return VYPAK_BUFFER_TOO_SMALL;
  }
  if (field->type != type) return VYPAK_TYPE_MISMATCH;
  if (buffer == nullptr) return VYPAK_INVALID_ARG;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t size = field->Length();
  if (*length <= ItemField::kInlineSize) {
    // The value (inline, since it is this short) and the zeros after it.
    static constexpr uint8_t kZeros[ItemField::kInlineSize] = {};
    CopySmall(out, field->Value() ? field->Value() : kZeros, size);
    CopySmall(out + size, kZeros, *length - size);
    return VYPAK_OK;
  }
  std::memset(out + size, 0, *length - size);
  if (size > 0) std::memcpy(out, field->Value(), size);
  return VYPAK_OK;
}

VyPakStatus GetFieldInfo(Item& item, uint32_t* count, ItemFieldInfo** info) {
  const uint32_t n = item.header->fieldCount;
  // The array's size must fit 32 bits.
  if (uint64_t{n} * sizeof(ItemFieldInfo) > UINT32_MAX) return VYPAK_OUT_OF_MEMORY;
  ItemFieldInfo* array = new ItemFieldInfo[n];  // non-null also for 0 entries
  ItemFieldInfo* entry = array;
  ForEachField(item, [&](const ItemField& field) {
    // The name and zeros after it, as a record holds it.
    static_assert(sizeof entry->name <= kNameAreaSize);
    field.CopyNameArea(entry->name, sizeof entry->name);
    entry->type = field.type;
    entry->size = field.type == kTextType ? field.Length() + 1 : field.Length();
    ++entry;
  });
  *count = n;
  *info = array;
  return VYPAK_OK;
}

}  // namespace
}  // namespace vypak

using namespace vypak;

static_assert(sizeof(ItemFieldInfo) == 72, "ItemFieldInfo is part of the binary interface");

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakSetItemValue(::Item* item, const char* name,
                                                              int32_t type, const void* value,
                                                              uint32_t length) {
  if (item == nullptr || name == nullptr || value == nullptr || length == 0) {
    return VYPAK_INVALID_ARG;
  }
  return Guarded([&] { return SetValue(*FromHandle(item), FieldName(name), type, value, length); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakQueryItemValue(::Item* item, const char* name,
                                                                int32_t type, void* buffer,
                                                                uint32_t* length) {
  if (item == nullptr || name == nullptr || length == nullptr) return VYPAK_INVALID_ARG;
  return Guarded([&] { return QueryValue(*FromHandle(item), FieldName(name), type, buffer, length); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakGetItemFieldInfo(::Item* item, uint32_t* count,
                                                                  ItemFieldInfo** info) {
  if (item == nullptr || count == nullptr || info == nullptr) return VYPAK_INVALID_ARG;
  return Guarded([&] { return GetFieldInfo(*FromHandle(item), count, info); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakFreeItemFieldInfo(ItemFieldInfo* info) {
  delete[] info;
  return VYPAK_OK;
}
