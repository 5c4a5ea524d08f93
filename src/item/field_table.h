// An item's fields: one array of fields, a name index over it for lookups
// and a name order beside it for walks, and loading a package's records in
// the order the file holds them.
//
// Kept true:
//  - Fields never move once added, outside the end of a load, so that the
//    index (item/name_index.h) and the order (item/name_order.h), which
//    both name fields by position, stay valid.
//  - No two fields have one name.
//  - Put makes every allocation it needs before it changes anything, so
//    that a failure leaves the table as it was (a failed load instead
//    leaves it to be cleared).
//
// Why this shape: an open of a large package is one pass over its records
// that only appends fields.  While their names come in order (as a package
// this library wrote stores them), a load keeps nothing but the last name's
// first 8 bytes, which decide most comparisons without a look at a field;
// the first name out of order starts a sort key per field, made while its
// record is at hand, and the end of the load sorts them once and drops all
// but the last field of a repeated name.  Room in the array and in the
// index is made in steps, so that the load of one field is a few stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/field_record.h"
#include "item/field.h"
#include "item/large_array.h"
#include "item/name_index.h"
#include "item/name_order.h"

namespace vypak {

class FieldTable {
 public:
  size_t Count() const { return fields_.size(); }

  // Never allocates, so it cannot fail.
  ItemField* Find(std::string_view name) { return index_.Find(fields_, name); }

  // Inserts `field` under its name; a field of that name already present
  // takes over its value and type.  Throws std::bad_alloc with the
  // table unchanged.
  void Put(ItemField&& field);

  // Reading a package: on an empty table, Load adds the field `record`
  // describes at the end, with no lookup and no copy, whatever its name;
  // names may come in any order and repeat.  The new field has room for
  // the value (uninitialised).  FinishLoading then puts the names in order
  // and, of fields with one name, keeps the one loaded last.  No other call
  // may come between.  Both throw std::bad_alloc; the table must then be
  // cleared.
  // Load is inline: an open makes one call per field.
  ItemField& Load(const FieldRecord& record) {
    if (loadRoom_ == 0) MakeLoadRoom();
    --loadRoom_;
    // Made in place; if its value cannot be allocated, the array is
    // unchanged.
    ItemField& field = fields_.emplace_back(record);
    // The last name's prefix, kept, decides the order of most names without
    // a look at that field.
    const uint64_t prefix = detail::NamePrefix(record);
    const uint64_t before = lastPrefix_;
    lastPrefix_ = prefix;
    if (!loadedInOrder_ || !(before < prefix)) NoteLoaded(field, before, prefix);
    return field;
  }
  void FinishLoading();

  // Makes room for `count` fields in all; throws std::bad_alloc.
  void Reserve(size_t count);

  // Visits every field in name order.  Allocates nothing.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    order_.ForEach(fields_, visit);
  }
  // Visits every field in the order the array holds them, which is cheaper
  // where the order does not matter.  Allocates nothing.
  template <typename Visit>
  void ForEachStored(Visit&& visit) const {
    for (const ItemField& field : fields_) visit(field);
  }

  void Clear();

 private:
  // Grows the array and the index for at least one more loaded field.
  void MakeLoadRoom();
  // The rest of Load where the prefixes alone do not show the name in
  // order: a name equal in its first 8 bytes, the first name, the first
  // name out of order, or any name of a package read out of order.
  void NoteLoaded(const ItemField& field, uint64_t before, uint64_t prefix);
  // Adds the name prefix of the field just loaded while loading out of order.
  void AddKey(uint64_t prefix);
  // Sorts a loaded table whose names did not come in order, keeping the
  // last field of each name.  Throws std::bad_alloc.
  void SortLoaded();
  // Keeps of the fields only the `kept` that `order` names (in name order),
  // moving them to the front of the array in the order of their positions,
  // and makes `order` name their new places.  `map` has room for a word per
  // field.  Allocates nothing.
  void DropRepeats(PositionWord* order, size_t kept, PositionWord* map);

  FieldArray fields_;
  NameIndex index_;
  NameOrder order_;
  bool loadedInOrder_ = true;  // while loading: every name came in order
  // While loading out of order: the name prefix of each field loaded, taken
  // while its record is at hand, and the bits in which the prefixes differ.
  PrefixArray keys_;
  uint64_t prefixesDiffer_ = 0;
  uint64_t lastPrefix_ = 0;  // while loading: the last field's name prefix
  // While loading: fields that fit the array and the index as they are.
  size_t loadRoom_ = 0;
};

}  // namespace vypak
