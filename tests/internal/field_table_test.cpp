// The field table: name order, lookups, replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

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

TEST(FieldTable, MakeFieldKeepsTheFirst64Characters) {
  const ItemField field = MakeField(std::string(70, 'x'), 0, 0);
  EXPECT_EQ(field.Name(), std::string(64, 'x'));
  EXPECT_EQ(field.Value(), nullptr);
}

}  // namespace
}  // namespace vypak
