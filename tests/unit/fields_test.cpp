// Setting, querying and listing fields of an item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vypak.h"

namespace {

using namespace vypak::test;

// A copy of one ItemFieldInfo that owns its name, so it outlives the library's array and can be
// compared and printed as a whole.
struct Info {
  std::string name;
  int32_t type;
  uint32_t size;
  friend bool operator==(const Info&, const Info&) = default;
  // GoogleTest prints values through this operator, so a failed comparison of lists shows the
  // fields and not raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const Info& i) {
    return out << i.name << " (type " << i.type << ", size " << i.size << ")";
  }
};

// A fresh package with an item for it; the fields live in the item only.
class Fields : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Path("package");
    Bytes raw = Text("raw");
    // A fatal failure in SetUp skips the test body, so the tests can use item_ without checking
    // it.
    ASSERT_EQ(VyPakCreateFileFromBuffer(&item_, raw.data(), 3, path_.c_str()), VYPAK_OK);
  }
  // TearDown runs before the fixture's members are destroyed, so the item is released while its
  // folder still exists.
  void TearDown() override { VyPakReleaseItem(item_); }

  // The length is that of the bytes alone. For type 1 the library adds a zero byte of its own, so
  // "hello" is passed as 5 bytes and listed with size 6.
  VyPakStatus Set(const std::string& name, int32_t type, const Bytes& value) {
    return VyPakSetItemValue(item_, name.c_str(), type, value.data(),
                             static_cast<uint32_t>(value.size()));
  }

  // The value of `name`, read with a buffer of exactly its length.
  Bytes Get(const std::string& name, int32_t type) {
    // A capacity of 0 is too small for any value with bytes in it, and the call answers with the
    // length. A field with an empty value cannot be read this way, as it fits a capacity of 0.
    uint32_t length = 0;
    EXPECT_EQ(VyPakQueryItemValue(item_, name.c_str(), type, nullptr, &length),
              VYPAK_BUFFER_TOO_SMALL)
        << name;
    Bytes value(length);
    EXPECT_EQ(VyPakQueryItemValue(item_, name.c_str(), type, value.data(), &length), VYPAK_OK)
        << name;
    return value;
  }

  std::vector<Info> List() {
    uint32_t count = 0;
    ItemFieldInfo* info = nullptr;
    EXPECT_EQ(VyPakGetItemFieldInfo(item_, &count, &info), VYPAK_OK);
    EXPECT_NE(info, nullptr);
    std::vector<Info> out;
    for (uint32_t i = 0; i < count; ++i) {
      // A name of 64 characters fills the array with no zero after it, so the search for the end
      // is bounded by the array's size.
      out.push_back({std::string(info[i].name, ::strnlen(info[i].name, sizeof info[i].name)),
                     info[i].type, info[i].size});
    }
    // The array belongs to the caller and goes back through the library's own function; `out`
    // holds copies and stays valid.
    EXPECT_EQ(VyPakFreeItemFieldInfo(info), VYPAK_OK);
    return out;
  }

  TempDir dir_;
  std::string path_;
  Item* item_ = nullptr;
};

TEST_F(Fields, NullArgumentsAndLengthZeroChangeNothing) {
  ASSERT_EQ(Set("kept", 2, Text("value")), VYPAK_OK);
  const Bytes value = Text("other");
  struct SetCase {
    const char* what;
    Item* item;
    const char* name;
    const void* value;
    uint32_t length;
  } sets[] = {
      {"no item", nullptr, "kept", value.data(), 5},
      {"no name", item_, nullptr, value.data(), 5},
      {"no value", item_, "kept", nullptr, 5},
      {"length 0", item_, "kept", value.data(), 0},
      {"length 0 for a new name", item_, "new", value.data(), 0},
  };
  // Type 3 differs from the stored type 2, so a call that got past the checks would show in the
  // list at the end.
  for (const SetCase& c : sets) {
    EXPECT_EQ(VyPakSetItemValue(c.item, c.name, 3, c.value, c.length), VYPAK_INVALID_ARG) << c.what;
  }

  uint8_t buffer[8] = {};
  struct QueryCase {
    const char* what;
    Item* item;
    const char* name;
    bool length;
  } queries[] = {
      {"no item", nullptr, "kept", true},
      {"no name", item_, nullptr, true},
      {"no length", item_, "kept", false},
  };
  for (const QueryCase& c : queries) {
    uint32_t length = 1;  // too small: a query that got past the checks would change it
    EXPECT_EQ(VyPakQueryItemValue(c.item, c.name, 2, buffer, c.length ? &length : nullptr),
              VYPAK_INVALID_ARG)
        << c.what;
    EXPECT_EQ(length, 1u) << c.what;
  }

  // Both outputs start with recognizable values, so the checks after the three calls show that a
  // refused call writes neither of them.
  uint32_t count = 77;
  ItemFieldInfo* info = kSentinelInfo;
  EXPECT_EQ(VyPakGetItemFieldInfo(nullptr, &count, &info), VYPAK_INVALID_ARG);
  EXPECT_EQ(VyPakGetItemFieldInfo(item_, nullptr, &info), VYPAK_INVALID_ARG);
  EXPECT_EQ(VyPakGetItemFieldInfo(item_, &count, nullptr), VYPAK_INVALID_ARG);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(info, kSentinelInfo);

  // One entry with its old type and size also proves that the refused "new" was not added.
  EXPECT_EQ(List(), (std::vector<Info>{{"kept", 2, 5}}));
  EXPECT_EQ(Get("kept", 2), Text("value"));
}

TEST_F(Fields, SettingANameAgainReplacesValueLengthAndType) {
  ASSERT_EQ(Set("A", 1, Text("first")), VYPAK_OK);
  ASSERT_EQ(Set("B", 2, Text("bee")), VYPAK_OK);
  ASSERT_EQ(Set("A", 4, Text("a longer value")), VYPAK_OK);
  // A stays in front although it was set last, since the list is ordered by name. Its size is 14
  // and not 15, because type 4 gets no added zero.
  EXPECT_EQ(List(), (std::vector<Info>{{"A", 4, 14}, {"B", 2, 3}}));
  EXPECT_EQ(Get("A", 4), Text("a longer value"));
  EXPECT_EQ(Get("B", 2), Text("bee"));

  // The same length: the bytes are overwritten and the type follows.
  ASSERT_EQ(Set("B", 9, Text("BEE")), VYPAK_OK);
  EXPECT_EQ(List(), (std::vector<Info>{{"A", 4, 14}, {"B", 9, 3}}));
  EXPECT_EQ(Get("B", 9), Text("BEE"));

  // A shorter value, back to a text.
  ASSERT_EQ(Set("A", 1, Text("a")), VYPAK_OK);
  // Size 2 is the one character and the zero that type 1 brings back.
  EXPECT_EQ(List(), (std::vector<Info>{{"A", 1, 2}, {"B", 9, 3}}));
  EXPECT_EQ(Get("A", 1), Text("a"));
}

TEST_F(Fields, SetCopiesTheValue) {
  Bytes value = Text("12345");
  ASSERT_EQ(Set("copy", 3, value), VYPAK_OK);
  // Changing the caller's buffer after the call would show in the query if the item had kept a
  // pointer to it.
  value[0] = 'X';
  EXPECT_EQ(Get("copy", 3), Text("12345"));
}

// The cases fix the order of the checks: a field that is not found, then the capacity, then the
// type or a null buffer. Only a capacity that is too small changes the length. A text needs 5
// bytes here, without its zero, although the list gives 6.
TEST_F(Fields, QueryChecksCapacityBeforeTypeAndFillsTheWholeBuffer) {
  ASSERT_EQ(Set("five", 1, Text("hello")), VYPAK_OK);
  struct Case {
    const char* what;
    const char* name;
    int32_t type;
    uint32_t capacity;
    bool buffer;
    VyPakStatus expected;
    uint32_t lengthAfter;
  } cases[] = {
      {"capacity 0, no buffer", "five", 1, 0, false, VYPAK_BUFFER_TOO_SMALL, 5},
      {"capacity 0, wrong type", "five", 2, 0, false, VYPAK_BUFFER_TOO_SMALL, 5},
      {"capacity 4, wrong type", "five", 2, 4, true, VYPAK_BUFFER_TOO_SMALL, 5},
      {"capacity 10, wrong type", "five", 2, 10, true, VYPAK_TYPE_MISMATCH, 10},
      {"capacity 5, no buffer", "five", 1, 5, false, VYPAK_INVALID_ARG, 5},
      {"capacity 5", "five", 1, 5, true, VYPAK_OK, 5},
      {"capacity 10", "five", 1, 10, true, VYPAK_OK, 10},
      {"no such field", "six", 1, 10, true, VYPAK_NO_SUCH_FIELD, 10},
      {"names are case-sensitive", "FIVE", 1, 10, true, VYPAK_NO_SUCH_FIELD, 10},
  };
  for (const Case& c : cases) {
    Bytes buffer(16, 0xAA);
    uint32_t length = c.capacity;
    EXPECT_EQ(
        VyPakQueryItemValue(item_, c.name, c.type, c.buffer ? buffer.data() : nullptr, &length),
        c.expected)
        << c.what;
    EXPECT_EQ(length, c.lengthAfter) << c.what;
    Bytes expected(16, 0xAA);
    // Only a successful query writes. With a capacity of 10 the buffer becomes "hello", five zeros
    // and six untouched 0xAA; with a capacity of 5 no zero follows the text.
    if (c.expected == VYPAK_OK) {
      std::fill(expected.begin(), expected.begin() + c.capacity, 0);
      std::memcpy(expected.data(), "hello", 5);
    }
    EXPECT_EQ(buffer, expected) << c.what << ": all of the capacity and nothing beyond it";
  }
  EXPECT_EQ(List(), (std::vector<Info>{{"five", 1, 6}}));
}

// Values of every length around the sizes that are copied in fixed-size
// pieces, set new and set again, then queried with buffers of their length
// and larger: the value, zeros to the capacity, and nothing beyond it.
TEST_F(Fields, ValuesOfEveryShortLengthComeBackWhole) {
  const uint32_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 40};
  for (const uint32_t length : lengths) {
    Bytes value(length);
    // The bytes run from 0x11 to at most 0x38, so none equals the 0x77 of the first set, the zero
    // padding or the 0xAA of the untouched buffer.
    for (uint32_t i = 0; i < length; ++i) value[i] = static_cast<uint8_t>(0x11 + i);
    const std::string name = "v" + std::to_string(length);
    ASSERT_EQ(Set(name, 3, Bytes(length, 0x77)), VYPAK_OK) << length;  // new
    ASSERT_EQ(Set(name, 3, value), VYPAK_OK) << length;                 // the same length again
    for (const uint32_t capacity : {length, length + 1, 16u, 24u}) {
      // 16 and 24 are too small for the longer values: length 17 is read with 17, 18 and 24, and
      // length 40 with 40 and 41 only.
      if (capacity < length) continue;
      // The largest capacity is 41, so at least seven bytes behind it remain to show a write that
      // goes too far.
      Bytes buffer(48, 0xAA);
      uint32_t got = capacity;
      ASSERT_EQ(VyPakQueryItemValue(item_, name.c_str(), 3, buffer.data(), &got), VYPAK_OK)
          << length << " into " << capacity;
      Bytes expected(48, 0xAA);
      std::fill(expected.begin(), expected.begin() + capacity, 0);
      std::copy(value.begin(), value.end(), expected.begin());
      EXPECT_EQ(buffer, expected) << length << " into " << capacity;
    }
  }
}

TEST_F(Fields, TextSizedFromTheInfoComesBackWithAZero) {
  ASSERT_EQ(Set("text", 1, Text("hi")), VYPAK_OK);
  ASSERT_EQ(Set("blob", 0, Text("hi")), VYPAK_OK);
  const std::vector<Info> info = List();
  ASSERT_EQ(info, (std::vector<Info>{{"blob", 0, 2}, {"text", 1, 3}}));
  char text[3] = {'x', 'x', 'x'};
  // The listed size of 3 counts the zero, so a buffer of that size receives a terminated string.
  // The x's in it make sure that the zero comes from the call.
  uint32_t length = info[1].size;
  ASSERT_EQ(VyPakQueryItemValue(item_, "text", 1, text, &length), VYPAK_OK);
  EXPECT_STREQ(text, "hi");
}

TEST_F(Fields, InfoListsNamesInByteOrder) {
  // Upper case before lower case, a prefix before the longer name, bytes
  // above 127 after all of ASCII.
  for (const char* name : {"b", "\xE9t\xE9", "abc", "a", "Z", "ab", "A", "_", "0"}) {
    // The order compares bytes as unsigned. As a signed char 0xE9 would be negative, and that name
    // would come first instead of last.
    ASSERT_EQ(Set(name, 5, Text(name)), VYPAK_OK) << name;
  }
  std::vector<std::string> names;
  for (const Info& i : List()) names.push_back(i.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"0", "A", "Z", "_", "a", "ab", "abc", "b", "\xE9t\xE9"}));
  // Saved in that order too.
  ASSERT_EQ(VyPakSaveItem(item_), VYPAK_OK);
  Bytes expected = PlainHeader(3, 9) + Text("raw");
  for (const std::string& name : names) expected = expected + PlainField(name, Text(name), 5);
  // The file as a whole, header, raw file and fields, is stored complemented, so the expected
  // package is built plain and turned over once.
  EXPECT_EQ(ReadFileBytes(path_), Complemented(expected));
}

TEST_F(Fields, NamesLongerThan64CharactersAreCutForSetAndQuery) {
  const std::string name64(64, 'n');
  const std::string longName = name64 + "-and-more";
  const std::string otherLongName = name64 + "-something-else";
  ASSERT_EQ(Set(longName, 2, Text("first")), VYPAK_OK);
  EXPECT_EQ(Get(longName, 2), Text("first"));
  EXPECT_EQ(Get(name64, 2), Text("first"));
  // Another long name with the same first 64 characters meets the same field.
  ASSERT_EQ(Set(otherLongName, 3, Text("second")), VYPAK_OK);
  EXPECT_EQ(Get(longName, 3), Text("second"));
  EXPECT_EQ(List(), (std::vector<Info>{{name64, 3, 6}}));
  // One character less is another name.
  uint32_t length = 0;
  // Only names above 64 characters are cut, and the rest must match in full, so the first 63
  // characters alone find nothing.
  EXPECT_EQ(VyPakQueryItemValue(item_, name64.substr(0, 63).c_str(), 3, nullptr, &length),
            VYPAK_NO_SUCH_FIELD);

  ASSERT_EQ(VyPakSaveItem(item_), VYPAK_OK);
  EXPECT_EQ(ReadFileBytes(path_),
            Complemented(PlainHeader(3, 1) + Text("raw") + PlainField(name64, Text("second"), 3)));
}

TEST_F(Fields, InfoOfAnItemWithoutFieldsIsAnEmptyArray) {
  uint32_t count = 77;
  ItemFieldInfo* info = nullptr;
  ASSERT_EQ(VyPakGetItemFieldInfo(item_, &count, &info), VYPAK_OK);
  EXPECT_EQ(count, 0u);
  // Even with a count of 0 the pointer is not null, so the caller frees it like any other array.
  EXPECT_NE(info, nullptr);
  EXPECT_EQ(VyPakFreeItemFieldInfo(info), VYPAK_OK);
  EXPECT_EQ(VyPakFreeItemFieldInfo(nullptr), VYPAK_OK);
}

TEST_F(Fields, EachCallGivesANewArray) {
  ASSERT_EQ(Set("one", 1, Text("1")), VYPAK_OK);
  uint32_t count = 0;
  ItemFieldInfo* first = nullptr;
  ItemFieldInfo* second = nullptr;
  ASSERT_EQ(VyPakGetItemFieldInfo(item_, &count, &first), VYPAK_OK);
  // The first array was made before this change and must keep its contents; the second lists both
  // fields, which is why `count` ends at 2.
  ASSERT_EQ(Set("two", 1, Text("2")), VYPAK_OK);
  ASSERT_EQ(VyPakGetItemFieldInfo(item_, &count, &second), VYPAK_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(first[0].name, "one");
  EXPECT_STREQ(second[1].name, "two");
  VyPakFreeItemFieldInfo(first);
  VyPakFreeItemFieldInfo(second);
}

TEST_F(Fields, ChangesStayInMemoryUntilSaved) {
  // The file is compared after a set, a query and a listing, so none of the three may write to the
  // package.
  const Bytes before = ReadFileBytes(path_);
  ASSERT_EQ(Set("unsaved", 2, Pattern(1000)), VYPAK_OK);
  uint32_t length = 1000;
  Bytes buffer(1000);
  ASSERT_EQ(VyPakQueryItemValue(item_, "unsaved", 2, buffer.data(), &length), VYPAK_OK);
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  ASSERT_EQ(VyPakGetItemFieldInfo(item_, &count, &info), VYPAK_OK);
  VyPakFreeItemFieldInfo(info);
  EXPECT_EQ(ReadFileBytes(path_), before);
}

TEST_F(Fields, EmptyValueFromAPackage) {
  // Only a package can hold a field of 0 bytes.
  const std::string path = dir_.Path("empty-value");
  // The field comes from a stored package because VyPakSetItemValue refuses a length of 0.
  WriteFileBytes(path, Fixture("name64_empty_value"));
  Item* item = nullptr;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &item), VYPAK_OK);
  uint8_t buffer[4] = {1, 2, 3, 4};
  uint32_t length = 0;
  // An empty value fits a capacity of 0, so this is not the question for the size that it would be
  // for other fields, and the null buffer is refused.
  EXPECT_EQ(VyPakQueryItemValue(item, "z", 0, nullptr, &length), VYPAK_INVALID_ARG);
  EXPECT_EQ(VyPakQueryItemValue(item, "z", 5, buffer, &length), VYPAK_TYPE_MISMATCH);
  EXPECT_EQ(VyPakQueryItemValue(item, "z", 0, buffer, &length), VYPAK_OK);
  length = 4;
  EXPECT_EQ(VyPakQueryItemValue(item, "z", 0, buffer, &length), VYPAK_OK);
  EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0));
  // A 64-character name fills the info's name with no zero.
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  ASSERT_EQ(VyPakGetItemFieldInfo(item, &count, &info), VYPAK_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::string(info[0].name, 64),
            "Nabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_");
  EXPECT_EQ(info[0].size, 2u);
  // The name "z" is shorter than the array and ends with a zero, so it can be read as a C string,
  // unlike the 64-character name before it.
  EXPECT_EQ(Info({info[1].name, info[1].type, info[1].size}), (Info{"z", 0, 0}));
  VyPakFreeItemFieldInfo(info);
  VyPakReleaseItem(item);
}

}  // namespace
