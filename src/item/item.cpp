/*
 * Field changes go through the item's table first, and the header's field count, where a header
 * exists, is then set to match.
 */
#include "item/item.h"

#include <cstring>

namespace vypak {

ItemPtr NewItem() { return std::make_unique<Item>(); }

void SetItemPath(Item& item, const char* path) {
  std::memset(item.path, 0, sizeof item.path);
  // The last byte is never written here, so the zero set above ends the path.
  std::strncpy(item.path, path, sizeof item.path - 1);
}

ItemField* FindField(Item& item, std::string_view name) { return item.fields.Find(name); }

void PutField(Item& item, ItemField&& field) {
  item.fields.Put(std::move(field));
  // Read from the table, not incremented: replacing a field of the same name adds none.
  if (item.header) item.header->fieldCount = static_cast<uint32_t>(item.fields.Count());
}

void ReleaseFields(Item& item) {
  item.fields.Clear();
  if (item.header) item.header->fieldCount = 0;
}

void DestroyItem(Item* item) {
  if (item == nullptr) return;
  ReleaseFields(*item);
  delete item;  // GCOVR_EXCL_BR_LINE: the null check the compiler adds to delete; null returned above
}

}  // namespace vypak
