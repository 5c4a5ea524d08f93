// Finding a field by name: a hash index, with linear probing, over the
// positions of the table's field array.
//
// Kept true:
//  - There are 0 slots or a power of two of them, at least twice as many as
//    the fields indexed (Capacity() is half the slots), so the index is at
//    most half full and a probe ends soon.
//  - A slot is 0 when empty; else it holds a field's position plus one in
//    the bits of PositionMask() and, above them, the same bits of the
//    name's hash.
//  - The slots hold fields [0, indexed_) of the array; the fields after
//    those are entered by the next lookup, all at once.  While indexed_ is
//    0 the slots are not even cleared.
//  - The index names positions, so it holds only while the indexed fields
//    stay where they are: whoever moves or drops some calls Forget().
//    Scratch() lends the slots' memory out and forgets the index too.
//
// Why this shape: a slot is four bytes, so that the index of a large table
// takes half the memory pages that a position and a whole hash would, and a
// lookup misses the TLB less often.  The hash bits kept in a slot rule out
// nearly every other name without a look at its field (a cache line each).
// Fields are entered late and together so that an open of a large package
// builds the whole index in one cache-friendly pass, or never if nothing is
// looked up; until then a load that sorts uses the slots' memory for its
// keys, so that the pages it fills are those the index fills later.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "item/field.h"
#include "item/large_array.h"
#include "item/name_order.h"

namespace vypak {

class NameIndex {
 public:
  using Slot = uint32_t;
  using SlotArray = detail::LargeArray<Slot>;

  // The field of `fields` named `name`, or null; enters the fields not yet
  // indexed first.  The names in `fields` are distinct.  Never allocates, so
  // it cannot fail.
  ItemField* Find(FieldArray& fields, std::string_view name);

  // How many fields the slots have room for.
  size_t Capacity() const { return slots_.size() / 2; }
  // An empty index of the size `count` fields need, or nothing when the
  // present one is large enough: made before a change, so that a failure
  // changes nothing.  Throws std::bad_alloc.
  // Inline, like Adopt: a put of a new name makes one call of each.
  SlotArray LargerFor(size_t count) const {
    if (2 * count <= slots_.size()) return {};
    size_t wanted = slots_.empty() ? 16 : slots_.size();
    while (wanted < 2 * count) wanted *= 2;  // ends above the present size
    return SlotArray(wanted);  // cleared when first used
  }
  // Takes `larger` from LargerFor in place of the present slots, unless it
  // is empty; allocates nothing.
  void Adopt(SlotArray& larger) noexcept {
    if (larger.empty()) return;
    slots_.swap(larger);
    indexed_ = 0;
  }
  // Room for `count` fields.  Throws std::bad_alloc.
  void GrowFor(size_t count) {
    SlotArray larger = LargerFor(count);
    Adopt(larger);
  }
  // The hash of a name: its low bits choose the first slot to look at, its
  // high bits are kept in the slot beside the position.
  static uint32_t Hash(std::string_view name);

  // Indexes nothing, keeping the slots' memory: fields have moved or gone.
  void Forget() { indexed_ = 0; }
  // The slots' memory as room for `count` (at most Capacity()) words, for
  // use until the next lookup, which finds the index forgotten: the index
  // has two slots of four bytes per field it has room for.
  SortWord* Scratch(size_t count) {
    static_assert(2 * sizeof(Slot) == sizeof(SortWord), "a word takes two slots");
    assert(count <= Capacity());  // GCOVR_EXCL_BR_LINE: the failing side of a check of the caller
    (void)count;
    indexed_ = 0;
    return reinterpret_cast<SortWord*>(slots_.data());
  }

 private:
  // The low bits of a slot that hold a position plus one: as many as the
  // index has slots' bits (positions stay below half the slot count).
  uint32_t PositionMask() const {
    const int bits = __builtin_ctzll(static_cast<unsigned long long>(slots_.size()));
    return bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << bits) - 1;  // GCOVR_EXCL_BR_LINE: 2^32 slots need 2^31 fields
  }
  Slot* Probe(const FieldArray& fields, std::string_view name, uint32_t hash);
  // Enters fields[indexed_, end) into the index, clearing it first when it
  // holds none; allocates nothing.
  void IndexPending(const FieldArray& fields);

  SlotArray slots_;
  size_t indexed_ = 0;
};

}  // namespace vypak
