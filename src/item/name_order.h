// The fields in name order: the run, fields already in order, and the
// tail, fields put since, which a walk merges into the run.
//
// Kept true, outside a load:
//  - The run is positions [0, runCount_) of the field array, in name order
//    as they lie or, when runOrder_ is not null, in the order runOrder_
//    lists them (a package stored out of order, sorted once when read).
//  - The tail is positions [runCount_, end): fields put since the run was
//    made, before some name already present.  tail_ lists them, its first
//    tailSorted_ entries in name order.
//  - No name is in the table twice, so run and tail never tie.
//
// Why this shape: a package this library wrote stores its names in order,
// so an open makes the run with no sort and no list; a name set after every
// other extends the run without a lookup; one new name elsewhere costs a
// sort of the tail when the order is next asked for, and a merge while the
// run is walked, not a sort of the table.  A tail entry carries its name's
// first 8 bytes as a big-endian number, which orders most names without a
// look at the field.
//
// A package read out of order is sorted once, by keys of 8 bytes: the bits
// of a name's first 8 bytes from their highest bit that differs among the
// names, above the position.  A radix sort over the top 36 (three 12-bit
// digits; 32 in four 8-bit digits for a small table) puts them in order;
// runs of names that tie there are ordered the same way by their next
// bytes, and the few names left in a run by comparison.  Shared leading
// bytes, even whole words (names made from a counter), thus cost no
// comparison sort; and where the keys hold every bit in which the first
// words differ, a run that ties is known to share its whole word, so only
// its next word is read from the fields.  The keys are sorted in the memory that held the name
// prefixes while loading, with the name index's slots, not yet used, as
// the second buffer, and the order is left in the prefixes' memory: a sort
// takes no memory of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "item/field.h"
#include "item/large_array.h"

namespace vypak {

// Words whose memory also holds other words (the sort's keys over a
// prefix array and the index's slots, positions over the keys).
typedef uint64_t __attribute__((__may_alias__)) SortWord;
typedef uint32_t __attribute__((__may_alias__)) PositionWord;

// While loading out of order: each loaded field's name prefix, by position.
using PrefixArray = detail::LargeArray<uint64_t>;

// Puts the `count` fields of `fields` in name order and keeps, of fields of
// one name, the one loaded last (the highest position).  `keys` holds the
// name prefix (detail::NamePrefix) of each field by position, `differ` the
// bits in which they differ, `scratch` room for `count` words.  Leaves in
// `keys`, as PositionWord, the positions of the fields kept in name order,
// and returns how many there are.  Allocates nothing but a few counters;
// throws std::bad_alloc.
size_t OrderByName(SortWord* keys, SortWord* scratch, size_t count, uint64_t differ,
                   const FieldArray& fields);

class NameOrder {
 public:
  // Whether a new field named `name` at the end of `fields` extends the run
  // in place: nothing else is out of the array's order and `name` sorts
  // after the last name.  Such a name is not in the table.
  bool Extends(const FieldArray& fields, std::string_view name) const {
    return tail_.empty() && runOrder_ == nullptr &&
           (fields.empty() || NameLess(fields.back().Name(), name));
  }
  // The run is now fields [0, count), in place: fields loaded in order, or
  // one put where Extends allowed.
  void EndRunAt(size_t count) { runCount_ = count; }
  // Room for one more tail entry.  Throws std::bad_alloc with the order
  // unchanged.
  void MakeTailRoom() {
    if (tail_.size() == tail_.capacity()) tail_.reserve(std::max<size_t>(16, 2 * tail_.size()));
  }
  // Adds fields[position], with that name prefix, to the tail, after
  // MakeTailRoom; allocates nothing.
  void AddToTail(uint64_t prefix, size_t position) {
    tail_.push_back(TailEntry{prefix, static_cast<uint32_t>(position)});
  }
  // The run is now the fields that the first `count` positions held in
  // `positions` (as PositionWord; see OrderByName) name, in that order.
  // Takes the array; allocates nothing.
  void SetSortedRun(PrefixArray& positions, size_t count);

  // Visits every field of `fields` in name order.  Allocates nothing.
  // Fields a few places ahead are fetched into the cache meanwhile, so that
  // a walk over a large table (a save) does not wait on memory once per
  // field.
  template <typename Visit>
  void ForEach(FieldArray& fields, Visit& visit) {
    SortTail(fields);
    size_t run = 0;
    for (const TailEntry& entry : tail_) {
      ItemField& field = fields[entry.index];
      const size_t stop = RunPositionOf(fields, field.Name(), run);
      VisitRun(fields, run, stop, visit);
      visit(field);
      run = stop;
    }
    VisitRun(fields, run, runCount_, visit);
  }

  void Clear();

 private:
  struct TailEntry {
    uint64_t prefix;
    uint32_t index;
  };
  using TailArray = detail::LargeArray<TailEntry>;

  // The position of the i-th field of the run in name order.
  size_t RunAt(size_t i) const { return runOrder_ ? runOrder_[i] : i; }
  // The first place in the run, from `from` on, whose name sorts after
  // `name` (which is not in the run).
  size_t RunPositionOf(const FieldArray& fields, std::string_view name, size_t from) const;
  template <typename Visit>
  void VisitRun(FieldArray& fields, size_t begin, size_t end, Visit& visit) {
    constexpr size_t kAhead = 8;
    if (runOrder_ == nullptr) {
      for (size_t i = begin; i < end; ++i) {
        if (i + kAhead < end) __builtin_prefetch(&fields[i + kAhead]);
        visit(fields[i]);
      }
    } else {
      for (size_t i = begin; i < end; ++i) {
        if (i + kAhead < end) __builtin_prefetch(&fields[runOrder_[i + kAhead]]);
        visit(fields[runOrder_[i]]);
      }
    }
  }
  // Puts tail_ in name order; allocates nothing.
  void SortTail(const FieldArray& fields);

  size_t runCount_ = 0;
  PrefixArray runStore_;                 // holds runOrder_
  const PositionWord* runOrder_ = nullptr;  // null, or the run's positions in name order
  TailArray tail_;          // the tail's fields, the first tailSorted_ in order
  size_t tailSorted_ = 0;
};

}  // namespace vypak
