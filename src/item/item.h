// The in-memory picture of one package: its header, its fields and its path.
#pragma once

#include <memory>
#include <string_view>

#include "format/layout.h"
#include "format/package_header.h"
#include "item/field_table.h"

struct VyPakItem;  // the public handle of vypak.h

namespace vypak {

// What the public interface's opaque handle (`struct VyPakItem`, which the
// library never defines) points to.  It lives in this namespace so that a
// caller's own C++ type of the same name cannot clash with it.
struct Item {
  std::unique_ptr<PackageHeader> header;  // absent only while being built
  FieldTable fields;
  char path[kMaxPath] = {};  // zero-filled after the path
};

// The handle given out for `item`, and back.
inline ::VyPakItem* ToHandle(Item* item) { return reinterpret_cast<::VyPakItem*>(item); }
inline Item* FromHandle(::VyPakItem* handle) { return reinterpret_cast<Item*>(handle); }

using ItemPtr = std::unique_ptr<Item>;

// An item with no header, an empty table and an empty path.  Throws
// std::bad_alloc.
ItemPtr NewItem();

// Copies `path` (shorter than kMaxPath, checked by the caller) into the item.
void SetItemPath(Item& item, const char* path);

ItemField* FindField(Item& item, std::string_view name);

// Inserts `field`, replacing a field of the same name, and keeps the
// header's field count equal to the table's.  Throws std::bad_alloc with the
// item unchanged.
void PutField(Item& item, ItemField&& field);

template <typename Visit>
void ForEachField(Item& item, Visit&& visit) {
  item.fields.ForEach(visit);
}

void ReleaseFields(Item& item);
void DestroyItem(Item* item);

}  // namespace vypak
