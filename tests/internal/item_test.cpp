// The item behind the public handle: one still being built, and limits of
// what the interface can hand out.
#include <gtest/gtest.h>

#include "item/item.h"
#include "vypak.h"

namespace vypak {
namespace {

// An item has no header until its package is read or made; its fields
// can be put and released meanwhile.
TEST(ItemInternals, FieldsOfAnItemWithoutHeader) {
  ItemPtr item = NewItem();
  PutField(*item, MakeField("name", 3, 0));
  EXPECT_NE(FindField(*item, "name"), nullptr);
  ReleaseFields(*item);
  EXPECT_EQ(FindField(*item, "name"), nullptr);
  DestroyItem(item.release());
  DestroyItem(nullptr);
}

// The field list is one array whose size must fit 32 bits: a count whose
// array would not is lack of memory, and nothing is handed out.
TEST(ItemInternals, FieldListLargerThan32BitsIsOutOfMemory) {
  ItemPtr item = NewItem();
  item->header = std::make_unique<PackageHeader>();
  uint32_t count = 7;
  ItemFieldInfo* info = nullptr;
  for (const uint32_t fields : {uint32_t{UINT32_MAX / sizeof(ItemFieldInfo) + 1}, UINT32_MAX}) {
    item->header->fieldCount = fields;
    EXPECT_EQ(VyPakGetItemFieldInfo(ToHandle(item.get()), &count, &info), VYPAK_OUT_OF_MEMORY);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(info, nullptr);
  }
  item->header->fieldCount = 0;
}

}  // namespace
}  // namespace vypak
