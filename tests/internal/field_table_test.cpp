// The field table: name order, lookups, replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "format/field_record.h"
#include "format/layout.h"
#include "item/field_table.h"

namespace vypak {
namespace {

std::vector<std::string> NamesInOrder(FieldTable& table) {
  std::vector<std::string> names;
  table.ForEach([&](const ItemField& f) { names.emplace_back(f.Name()); });
  return names;
}

void PutNamed(FieldTable& table, const std::string& name, int32_t type = 0) {
  table.Put(MakeField(name, 1, type));
}

TEST(FieldTable, OrdersNamesAsUnsignedBytesWithPrefixFirst) {
  FieldTable table;
  for (const char* name : {"abcd", "a", "\xE9t\xE9", "Zulu", "abc", "ab", "B", "\x01"}) {
    PutNamed(table, name);
  }
  EXPECT_EQ(NamesInOrder(table),
            (std::vector<std::string>{"\x01", "B", "Zulu", "a", "ab", "abc", "abcd", "\xE9t\xE9"}));
}

TEST(FieldTable, NamesDifferingInCaseAreTwoFields) {
  FieldTable table;
  PutNamed(table, "Name");
  PutNamed(table, "name");
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_NE(table.Find("Name"), table.Find("name"));
}

TEST(FieldTable, PutOfAnExistingNameReplacesValueAndType) {
  FieldTable table;
  PutNamed(table, "a", 1);
  PutNamed(table, "b", 1);
  ItemField replacement = MakeField("a", 3, 9);
  table.Put(std::move(replacement));
  ASSERT_EQ(table.Count(), 2u);
  EXPECT_EQ(table.Find("a")->Length(), 3u);
  EXPECT_EQ(table.Find("a")->type, 9);
}

TEST(FieldTable, EmptyTableFindsNothing) {
  FieldTable table;
  EXPECT_EQ(table.Find("x"), nullptr);
  EXPECT_EQ(NamesInOrder(table).size(), 0u);
}

TEST(FieldTable, ManyRandomNamesStayFindableAcrossGrowthAndSorting) {
  std::mt19937 random(7);
  std::vector<std::string> names;
  FieldTable table;
  for (int i = 0; i < 5000; ++i) {
    std::string name(1 + random() % 64, ' ');
    for (char& c : name) c = static_cast<char>(1 + random() % 255);
    names.push_back(name);
    table.Put(MakeField(name, 1, i));
    if (i % 997 == 0) NamesInOrder(table);  // sorts midway, then appends again
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return NameLess(a, b);
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(NamesInOrder(table), names);
  for (const std::string& name : names) ASSERT_NE(table.Find(name), nullptr) << name;
  EXPECT_EQ(table.Find(std::string(65, 'q')), nullptr);
}

// A plain record naming `name`, with `junk` in the name bytes after the
// terminating zero, as a package from elsewhere may hold.
std::vector<uint8_t> RecordBytes(const std::string& name, uint32_t length, uint8_t junk) {
  std::vector<uint8_t> bytes(kRecordSize, junk);
  std::copy(name.begin(), name.end(), bytes.begin());
  if (name.size() < kNameCapacity) bytes[name.size()] = 0;
  bytes[kRecordLengthOffset] = static_cast<uint8_t>(length);
  std::fill(bytes.begin() + kRecordLengthOffset + 1, bytes.end(), 0);
  return bytes;
}

TEST(FieldTable, AppendInOrderTakesOnlyNewNamesBeyondTheLast) {
  FieldTable table;
  table.Reserve(4);
  struct Case {
    std::string name;
    bool taken;
  };
  const Case cases[] = {
      {"b", true},
      {"a", false},         // sorts first: needs a lookup
      {"b", false},         // the same name: a replacement
      {"ba", true},         // a longer name after its prefix
      {std::string(64, 'c'), true},
      {"d", true},
      {"e", false},         // beyond the reserved room
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = RecordBytes(c.name, 3, 0xAB);
    ItemField* field = table.AppendInOrder(DecodeFieldRecord(bytes.data()));
    EXPECT_EQ(field != nullptr, c.taken) << c.name;
    if (field == nullptr) continue;
    EXPECT_EQ(field->Name(), c.name);
    EXPECT_EQ(field->Length(), 3u);
    // The bytes after the name are cleared, whatever the record held there.
    for (size_t i = c.name.size(); i < kNameAreaSize; ++i) {
      ASSERT_EQ(field->name[i], 0) << c.name << " byte " << i;
    }
  }
  EXPECT_EQ(NamesInOrder(table),
            (std::vector<std::string>{"b", "ba", std::string(64, 'c'), "d"}));
  EXPECT_NE(table.Find("ba"), nullptr);  // appended fields are found by lookups
}

TEST(FieldTable, ValuesInlineAndInBlocksSurviveMovesAndResizes) {
  // Lengths either side of the inline size, moved by sorting and resized.
  FieldTable table;
  const uint32_t lengths[] = {0, 1, 16, 17, 300};
  for (uint32_t length : lengths) {
    ItemField field = MakeField("z" + std::to_string(length), length, 0);
    for (uint32_t i = 0; i < length; ++i) field.Value()[i] = static_cast<uint8_t>(length + i);
    table.Put(std::move(field));
  }
  PutNamed(table, "a");  // out of order: the next walk sorts, moving every field
  NamesInOrder(table);
  for (uint32_t length : lengths) {
    ItemField* field = table.Find("z" + std::to_string(length));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->Length(), length);
    EXPECT_EQ(field->Value() == nullptr, length == 0);
    for (uint32_t i = 0; i < length; ++i) {
      ASSERT_EQ(field->Value()[i], static_cast<uint8_t>(length + i)) << length;
    }
    field->ResizeValue(length == 300 ? 5 : 300);
    EXPECT_EQ(field->Length(), length == 300 ? 5u : 300u);
    EXPECT_NE(field->Value(), nullptr);
  }
}

TEST(FieldTable, MakeFieldKeepsTheFirst64Characters) {
  const ItemField field = MakeField(std::string(70, 'x'), 0, 0);
  EXPECT_EQ(field.Name(), std::string(64, 'x'));
  EXPECT_EQ(field.Value(), nullptr);
}

}  // namespace
}  // namespace vypak
