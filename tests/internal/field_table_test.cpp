// The field table and its fields: name order, lookups, replacement, loads,
// and how fields hold and compare names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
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

// Loads one record per name, in the given order, with the position in the
// list as the value's first byte.
void LoadNames(FieldTable& table, const std::vector<std::string>& names, uint8_t junk = 0xAB) {
  table.Reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::vector<uint8_t> bytes = RecordBytes(names[i], 1, junk);
    table.Load(DecodeFieldRecord(bytes.data())).Value()[0] = static_cast<uint8_t>(i);
  }
  table.FinishLoading();
}

TEST(FieldTable, LoadTakesNamesInAnyOrderAndKeepsTheLastOfEachName) {
  struct Case {
    const char* what;
    std::vector<std::string> loaded;
    std::vector<std::string> ordered;
    std::vector<int> winners;  // the loaded position each ordered name keeps
  };
  const std::string c32(32, 'c'), c33(33, 'c'), c64(64, 'c');
  const Case cases[] = {
      {"names either side of the inline size", {c33, c32, "c", c64}, {"c", c32, c33, c64},
       {2, 1, 0, 3}},
      {"in order", {"b", "ba", c64, "d"}, {"b", "ba", c64, "d"}, {0, 1, 2, 3}},
      {"out of order", {"d", "b", c64, "ba"}, {"b", "ba", c64, "d"}, {1, 3, 2, 0}},
      {"a repeat in order", {"a", "b", "b", "c"}, {"a", "b", "c"}, {0, 2, 3}},
      {"repeats out of order", {"b", "a", "b", "ba", "a"}, {"a", "b", "ba"}, {4, 2, 3}},
      {"one name throughout", {"x", "x", "x"}, {"x"}, {2}},
      {"first 8 bytes shared",
       {"prefix00b", "prefix00a", "prefix00", "prefix00a", "prefix0"},
       {"prefix0", "prefix00", "prefix00a", "prefix00b"},
       {4, 2, 3, 0}},
      {"a first word shared but in its last byte, some names ending in it",
       {"field.1", "field.12", "field.123", "field.12", "field.124", "field.1"},
       {"field.1", "field.12", "field.123", "field.124"},
       {5, 3, 2, 4}},
      // More than a comparison sort's run of one 64-byte name: every word of
      // it ties, up to the last.
      {"a 64-byte name 40 times", std::vector<std::string>(40, c64), {c64}, {39}},
  };
  for (const Case& c : cases) {
    FieldTable table;
    LoadNames(table, c.loaded);
    EXPECT_EQ(NamesInOrder(table), c.ordered) << c.what;
    ASSERT_EQ(table.Count(), c.ordered.size()) << c.what;
    for (size_t i = 0; i < c.ordered.size(); ++i) {
      const ItemField* field = table.Find(c.ordered[i]);
      ASSERT_NE(field, nullptr) << c.what << ": " << c.ordered[i];
      EXPECT_EQ(field->Value()[0], c.winners[i]) << c.what << ": " << c.ordered[i];
      // The bytes after the name are cleared, whatever the record held there.
      char area[kNameAreaSize];
      field->CopyNameArea(area, sizeof area);
      EXPECT_EQ(std::string(area, field->Name().size()), c.ordered[i]) << c.what;
      for (size_t k = field->Name().size(); k < kNameAreaSize; ++k) {
        ASSERT_EQ(area[k], 0) << c.what << ": " << c.ordered[i] << " byte " << k;
      }
    }
  }
}

// Loaded in any order with repeats, then set by name: the table agrees with
// an ordered map in its order and in every lookup, also after more sets.
TEST(FieldTable, LoadedThenSetFieldsAgreeWithAnOrderedMap) {
  const auto less = [](const std::string& a, const std::string& b) { return NameLess(a, b); };
  std::mt19937 random(11);
  const auto randomName = [&] {
    // Few letters and a shared start, so that names repeat and often agree
    // in their first 8 bytes.
    std::string name = random() % 2 ? "common__" : "";
    name.resize(name.size() + 1 + random() % 4);
    for (size_t i = name.empty() ? 0 : name.find_first_of('\0'); i < name.size(); ++i) {
      name[i] = static_cast<char>('a' + random() % 3);
    }
    return name;
  };
  for (const bool sorted : {true, false}) {
    std::vector<std::string> loaded;
    for (int i = 0; i < 200; ++i) loaded.push_back(randomName());
    if (sorted) std::sort(loaded.begin(), loaded.end(), less);
    std::map<std::string, int, decltype(less)> model(less);
    for (size_t i = 0; i < loaded.size(); ++i) model[loaded[i]] = static_cast<uint8_t>(i);
    FieldTable table;
    LoadNames(table, loaded);
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> expected;
      for (const auto& [name, value] : model) expected.push_back(name);
      ASSERT_EQ(NamesInOrder(table), expected) << "sorted " << sorted << ", round " << round;
      for (const auto& [name, value] : model) {
        const ItemField* field = table.Find(name);
        ASSERT_NE(field, nullptr) << name;
        ASSERT_EQ(field->type == 7 ? field->Length() : field->Value()[0],
                  static_cast<uint32_t>(value))
            << name;
      }
      // Sets of new and present names, before, between and after the rest.
      for (int i = 0; i < 30; ++i) {
        const std::string name = randomName() + (i % 3 ? "" : "z");
        table.Put(MakeField(name, static_cast<uint32_t>(100 + i), 7));
        model[name] = 100 + i;
      }
    }
  }
}

// Packages stored out of order, small and large (the sort works in wider
// digits from 16,384 fields on), with names that share their first bytes,
// all 8 of them, or several words (up to the last word of a 64-byte name),
// and repeat: the order, the count and the winner of
// each name are those of an ordered map filled in file order.
TEST(FieldTable, LargeLoadsOutOfOrderAgreeWithAnOrderedMap) {
  struct Case {
    const char* what;
    size_t count;
    std::string start;  // shared by every name
    int letters;        // after the start, 1 to 12 of the first `letters` letters
    int digits = 0;     // or, when not 0, a number below `count` in this many digits
  };
  const Case cases[] = {
      {"small, distinct starts", 3000, "", 26},
      {"large, distinct starts", 40000, "", 26},
      {"large, 5 bytes shared", 40000, "field", 26},
      {"large, 8 bytes shared", 40000, "attribut", 26},
      {"large, 11 bytes shared, repeats", 40000, "attributes.", 3},
      {"large, few letters, repeats", 40000, "", 2},
      {"large, 40 bytes shared, names in blocks", 40000, std::string(40, 'q'), 26},
      {"large, 52 bytes shared, names up to 64 bytes, repeats", 40000, std::string(52, 'q'), 3},
      {"small, 20 bytes shared, repeats", 3000, std::string(20, 'q'), 3},
      // Names from a counter agree in their first word but in a few bits,
      // which the keys hold whole, and the next word decides.
      {"large, counter names, repeats", 40000, "field.", 0, 7},
      {"large, counter names of 8 bytes, repeats", 40000, "", 0, 8},
      {"large, counter names within 8 bytes, repeats", 40000, "f", 0, 5},
      {"large, counter names in blocks, repeats", 40000, std::string(50, 'q'), 0, 14},
      {"small, counter names, repeats", 3000, "field.", 0, 7},
  };
  const auto less = [](const std::string& a, const std::string& b) { return NameLess(a, b); };
  for (const Case& c : cases) {
    std::mt19937 random(static_cast<uint32_t>(c.count) + static_cast<uint32_t>(c.letters));
    std::map<std::string, uint32_t, decltype(less)> model(less);
    FieldTable table;
    table.Reserve(c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
      std::string name = c.start;
      if (c.digits > 0) {
        const std::string number = std::to_string(random() % c.count);
        name += std::string(static_cast<size_t>(c.digits) - number.size(), '0') + number;
      } else {
        name.resize(c.start.size() + 1 + random() % 12);
        for (size_t k = c.start.size(); k < name.size(); ++k) {
          name[k] = static_cast<char>('a' + random() % static_cast<uint32_t>(c.letters));
        }
      }
      model[name] = i;
      const std::vector<uint8_t> bytes = RecordBytes(name, sizeof i, 0x5C);
      std::memcpy(table.Load(DecodeFieldRecord(bytes.data())).Value(), &i, sizeof i);
    }
    table.FinishLoading();
    std::vector<std::string> expected;
    for (const auto& [name, last] : model) expected.push_back(name);
    ASSERT_EQ(table.Count(), model.size()) << c.what;
    ASSERT_EQ(NamesInOrder(table), expected) << c.what;
    for (const auto& [name, last] : model) {
      const ItemField* field = table.Find(name);
      ASSERT_NE(field, nullptr) << c.what << ": " << name;
      uint32_t value;
      std::memcpy(&value, field->Value(), sizeof value);
      ASSERT_EQ(value, last) << c.what << ": " << name;
    }
  }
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

// Loads of more fields than were reserved, or with nothing reserved, grow
// the array and the index as they go; names in order and out of it.
TEST(FieldTable, LoadsBeyondTheReservedCountKeepEveryField) {
  struct Case {
    size_t reserved;
    size_t loaded;
  };
  const Case cases[] = {{0, 1}, {0, 40}, {3, 40}, {17, 40}, {40, 40}, {100, 40}};
  for (const Case& c : cases) {
    for (const bool reversed : {false, true}) {
      std::vector<std::string> names;
      for (size_t i = 0; i < c.loaded; ++i) {
        const size_t n = reversed ? c.loaded - 1 - i : i;
        names.push_back("n" + std::string(1, static_cast<char>('A' + n / 26)) +
                        static_cast<char>('a' + n % 26));
      }
      const std::string what = "reserved " + std::to_string(c.reserved) + ", loaded " +
                               std::to_string(c.loaded) + (reversed ? ", reversed" : "");
      FieldTable table;
      table.Reserve(c.reserved);
      for (size_t i = 0; i < names.size(); ++i) {
        const std::vector<uint8_t> bytes = RecordBytes(names[i], 1, 0);
        table.Load(DecodeFieldRecord(bytes.data())).Value()[0] = static_cast<uint8_t>(i);
      }
      table.FinishLoading();
      ASSERT_EQ(table.Count(), c.loaded) << what;
      std::vector<std::string> sorted = names;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(NamesInOrder(table), sorted) << what;
      for (size_t i = 0; i < names.size(); ++i) {
        const ItemField* field = table.Find(names[i]);
        ASSERT_NE(field, nullptr) << what << ": " << names[i];
        EXPECT_EQ(field->Value()[0], i) << what << ": " << names[i];
      }
    }
  }
}

TEST(FieldTable, MakeFieldKeepsTheFirst64Characters) {
  const ItemField field = MakeField(std::string(70, 'x'), 0, 0);
  EXPECT_EQ(field.Name(), std::string(64, 'x'));
  EXPECT_EQ(field.Value(), nullptr);
}

// Part of a name area, as a save copies all of it and a caller may copy
// less: the name, zeros after it, and nothing written past `size`.
TEST(ItemField, CopyNameAreaWritesTheNameThenZerosUpToTheSize) {
  const size_t nameLengths[] = {0, 5, 32, 33, 64};
  const size_t sizes[] = {1, 5, 8, 32, 33, 40, kNameAreaSize};
  for (const size_t nameLength : nameLengths) {
    std::string name(nameLength, ' ');
    for (size_t i = 0; i < nameLength; ++i) name[i] = static_cast<char>('a' + i % 26);
    const ItemField field = MakeField(name, 0, 0);
    for (const size_t size : sizes) {
      std::string out(kNameAreaSize + 8, '\x7F');
      field.CopyNameArea(out.data(), size);
      std::string expected = name;
      expected.resize(size, '\0');  // cut to the size, or padded with zeros
      expected.resize(out.size(), '\x7F');
      EXPECT_EQ(out, expected) << "name of " << nameLength << ", size " << size;
    }
  }
}

// A field moved onto itself keeps its name and value, wherever they lie.
TEST(ItemField, MoveOntoItselfKeepsNameAndValue) {
  const size_t nameLengths[] = {1, 32, 33, 64};
  const uint32_t valueLengths[] = {0, 1, 16, 17, 300};
  for (const size_t nameLength : nameLengths) {
    for (const uint32_t length : valueLengths) {
      const std::string name(nameLength, 'm');
      ItemField field = MakeField(name, length, 4);
      for (uint32_t i = 0; i < length; ++i) field.Value()[i] = static_cast<uint8_t>(i * 7);
      ItemField& same = field;
      field = std::move(same);
      ASSERT_EQ(field.Name(), name) << nameLength << ", " << length;
      ASSERT_EQ(field.Length(), length) << nameLength << ", " << length;
      EXPECT_EQ(field.type, 4);
      for (uint32_t i = 0; i < length; ++i) {
        ASSERT_EQ(field.Value()[i], static_cast<uint8_t>(i * 7)) << nameLength << ", " << length;
      }
    }
  }
}

// Name comparison as byte strings of unsigned bytes, either side of the
// 8 bytes compared as one number, with the difference at either end.
TEST(ItemField, NamesCompareAsUnsignedByteStrings) {
  struct Case {
    std::string a, b;
    int order;  // a against b: -1, 0 or 1
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"a", "b", -1},
      {"abc", "abc", 0},
      {"abc", "abd", -1},
      {"xbc", "abc", 1},
      {"abc", "ab", 1},
      {"a\x80", "a\x7F", 1},
      {"abcdefg", "abcdefh", -1},
      {"abcdefgh", "abcdefgh", 0},
      {"abcdefgh", "abcdefgi", -1},
      {"\xFF" "bcdefgh", "abcdefgh", 1},
      {"abcdefgh", "abcdefghi", -1},
      {"abcdefghi", "abcdefghj", -1},
      {"abcdefghi", "bbcdefghi", -1},
      {"abcdefghijklmnop", "abcdefghijklmnoq", -1},
      {"abcdefghijklmnopq", "abcdefghijklmnopq", 0},
      {"abcdefghXjklmnopq", "abcdefghijklmnopq", -1},
      {std::string(64, 'z'), std::string(63, 'z') + "y", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesEqual(c.a, c.b), c.order == 0) << c.a << " / " << c.b;
    EXPECT_EQ(NamesEqual(c.b, c.a), c.order == 0) << c.a << " / " << c.b;
    EXPECT_EQ(NameLess(c.a, c.b), c.order < 0) << c.a << " / " << c.b;
    EXPECT_EQ(NameLess(c.b, c.a), c.order > 0) << c.a << " / " << c.b;
  }
}

// The sort of a loaded table, on the fewest fields: none, and one.
TEST(NameOrder, OrderByNameOfNoFieldOrOne) {
  for (const size_t count : {size_t{0}, size_t{1}}) {
    FieldArray fields;
    uint64_t keys[1] = {}, scratch[1] = {};
    if (count == 1) {
      fields.push_back(MakeField("only", 1, 0));
      keys[0] = detail::NamePrefix(fields[0]);
    }
    ASSERT_EQ(OrderByName(keys, scratch, count, 0, fields), count);
    if (count == 1) EXPECT_EQ(reinterpret_cast<const PositionWord*>(keys)[0], 0u);
  }
}

}  // namespace
}  // namespace vypak
