// A C++ program with types of its own named like the library's insides:
// Item, ItemField, FieldTable and File, with members and inline
// constructors, all in the global namespace.  Linked with either library, in
// a debug build (where nothing is inlined and each program's inline
// functions are merged by name at the link) or an optimised one, both its
// types and the library must keep working: the library's C++ names are its
// own.
//
//   vypak_names SOURCE PACKAGE RESTORED
// Its own Item: the header's short names left out.
#define VYPAK_NO_SHORT_NAMES
#include <vypak.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The program's own types; the library's handle is VyPakItem.
struct ItemField {
  std::string name;
  std::vector<unsigned char> value;
  int32_t type;
  ItemField() : name("unnamed"), type(-7) {}
  ItemField(const char* n, const char* v) : name(n), value(v, v + std::strlen(v)), type(1) {}
};

struct FieldTable {
  std::vector<ItemField> fields;
  uint32_t generation;
  FieldTable() : generation(0x5eed) { fields.reserve(4); }
  void Put(const char* name, const char* value) {
    fields.emplace_back(name, value);
    ++generation;
  }
  const ItemField* Find(const char* name) const {
    for (const ItemField& f : fields) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }
};

struct File {
  std::FILE* handle;
  uint64_t written;
  File() : handle(nullptr), written(0) {}
  ~File() { Close(); }
  bool Open(const char* path, const char* mode) {
    handle = std::fopen(path, mode);
    return handle != nullptr;
  }
  bool Write(const void* data, size_t size) {
    written += size;
    return std::fwrite(data, 1, size, handle) == size;
  }
  void Close() {
    if (handle) std::fclose(handle);
    handle = nullptr;
  }
};

struct Item {
  std::unique_ptr<int> header;
  FieldTable fields;
  char path[260];
  Item() : header(new int(42)) { std::strcpy(path, "the program's own item"); }
};

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "names: FAILED: %s\n", what);
    ++failures;
  }
}

void ExpectOk(VyPakStatus status, const char* what) {
  if (status != VYPAK_OK) {
    std::fprintf(stderr, "names: FAILED: %s: %s\n", what, VyPakStatusName(status));
    ++failures;
  }
}

// The program's own objects, as it made them.
bool Intact(const Item& item) {
  const ItemField* origin = item.fields.Find("origin");
  return item.header && *item.header == 42 && std::strcmp(item.path, "the program's own item") == 0 &&
         item.fields.generation == 0x5eed + 2 && item.fields.fields.size() == 2 && origin &&
         std::string(origin->value.begin(), origin->value.end()) == "names" && origin->type == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vypak_names SOURCE PACKAGE RESTORED\n");
    return 2;
  }
  const char* source = argv[1];
  const char* package = argv[2];
  const char* restored = argv[3];

  // The program's own objects, alive across the library's calls.
  std::unique_ptr<Item> mine(new Item);
  mine->fields.Put("origin", "names");
  mine->fields.Put("note", "kept by the program");
  ItemField loose;
  Expect(loose.name == "unnamed" && loose.type == -7, "a default ItemField of the program's own");
  {
    File out;
    const char data[] = "raw bytes\n\x01\x02\xff";
    Expect(out.Open(source, "wb") && out.Write(data, sizeof data - 1), "writing the source file");
  }

  // The library's items: created, given fields, saved, released, opened.
  VyPakItem* item = nullptr;
  ExpectOk(VyPakCreateFile(&item, source, package), "VyPakCreateFile");
  if (!item) return 1;
  const char origin[] = "names";
  const unsigned char digest[] = {0xde, 0xad, 0xbe, 0xef};
  ExpectOk(VyPakSetItemValue(item, "origin", VYPAK_TYPE_TEXT, origin, sizeof origin - 1), "set origin");
  ExpectOk(VyPakSetItemValue(item, "digest", VYPAK_TYPE_BYTES, digest, sizeof digest), "set digest");
  ExpectOk(VyPakSetItemValue(item, "origin", VYPAK_TYPE_TEXT, "again", 5), "set origin again");
  ExpectOk(VyPakSaveItem(item), "VyPakSaveItem");
  ExpectOk(VyPakReleaseItem(item), "VyPakReleaseItem");
  Expect(Intact(*mine), "the program's own objects after a create and a save");

  item = nullptr;
  ExpectOk(VyPakOpenItem(package, &item), "VyPakOpenItem");
  if (!item) return 1;
  char text[16] = {};
  uint32_t length = sizeof text;
  ExpectOk(VyPakQueryItemValue(item, "origin", VYPAK_TYPE_TEXT, text, &length), "query origin");
  Expect(std::strcmp(text, "again") == 0, "origin holds the value set last, ended by a zero");
  unsigned char bytes[8] = {};
  length = sizeof bytes;
  ExpectOk(VyPakQueryItemValue(item, "digest", VYPAK_TYPE_BYTES, bytes, &length), "query digest");
  Expect(std::memcmp(bytes, digest, sizeof digest) == 0, "digest as set");
  length = sizeof bytes;
  Expect(VyPakQueryItemValue(item, "missing", VYPAK_TYPE_BYTES, bytes, &length) == VYPAK_NO_SUCH_FIELD,
         "a field that is not there");
  uint32_t count = 0;
  VyPakItemFieldInfo* info = nullptr;
  ExpectOk(VyPakGetItemFieldInfo(item, &count, &info), "VyPakGetItemFieldInfo");
  Expect(count == 2 && info && std::strcmp(info[0].name, "digest") == 0 && info[0].size == 4 &&
             std::strcmp(info[1].name, "origin") == 0 && info[1].size == 6 &&
             info[1].type == VYPAK_TYPE_TEXT,
         "the field information in name order");
  ExpectOk(VyPakFreeItemFieldInfo(info), "VyPakFreeItemFieldInfo");
  ExpectOk(VyPakUnpackageItem(item, restored), "VyPakUnpackageItem");
  ExpectOk(VyPakReleaseItem(item), "VyPakReleaseItem after the open");
  Expect(Intact(*mine), "the program's own objects after an open and a restore");

  // A second item of the program's own, made after the library's.
  Item another;
  Expect(another.header && *another.header == 42 && another.fields.generation == 0x5eed &&
             another.fields.fields.empty(),
         "a new Item of the program's own");
  if (failures) return 1;
  std::printf("names: ok\n");
  return 0;
}
