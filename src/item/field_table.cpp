#include "item/field_table.h"

#include <algorithm>
#include <utility>

namespace vypak {

void FieldTable::Reserve(size_t count) {
  index_.GrowFor(count);
  fields_.reserve(count);
}

void FieldTable::Put(ItemField&& field) {
  // Beyond the last name of a run in place, with no tail, a name is new;
  // anything else needs a lookup.
  const bool appends = order_.Extends(fields_, field.Name());
  if (!appends) {
    if (ItemField* same = index_.Find(fields_, field.Name())) {
      same->SwapValue(field);
      return;  // `field` now holds the old value and releases it
    }
  }
  // Every allocation comes before any change, so a failure leaves the table
  // as it was and holding no new block.
  const size_t count = fields_.size();
  NameIndex::SlotArray larger = index_.LargerFor(count + 1);
  if (count == fields_.capacity()) {
    fields_.reserve(std::max<size_t>(16, 2 * count));  // unchanged if it throws
  }
  if (!appends) order_.MakeTailRoom();
  index_.Adopt(larger);
  const uint64_t prefix = detail::NamePrefix(field);
  fields_.push_back(std::move(field));  // entered into the index by the next lookup
  if (appends) {
    order_.EndRunAt(count + 1);
  } else {
    order_.AddToTail(prefix, count);
  }
}

void FieldTable::Clear() {
  fields_.clear();
  index_.Forget();
  order_.Clear();
  loadedInOrder_ = true;
  keys_.clear();
  prefixesDiffer_ = 0;
  lastPrefix_ = 0;
  loadRoom_ = 0;
}

// Loading.

void FieldTable::MakeLoadRoom() {
  const size_t count = fields_.size();
  if (count == fields_.capacity()) fields_.reserve(std::max<size_t>(16, 2 * count));
  if (count + 1 > index_.Capacity()) index_.GrowFor(count + 1);
  loadRoom_ = std::min(fields_.capacity(), index_.Capacity()) - count;
}

void FieldTable::NoteLoaded(const ItemField& field, uint64_t before, uint64_t prefix) {
  if (!loadedInOrder_) {
    AddKey(prefix);
    return;
  }
  if (&field == fields_.data() ||
      (before == prefix && NameLess((&field)[-1].Name(), field.Name()))) {
    return;  // in order so far
  }
  // The first name out of order: keys for the fields loaded so far, and from
  // now on for each as it comes.
  const size_t count = fields_.size();
  keys_.reserve(fields_.capacity());
  for (size_t i = 0; i < count; ++i) AddKey(detail::NamePrefix(fields_[i]));
  loadedInOrder_ = false;
}

void FieldTable::AddKey(uint64_t prefix) {
  prefixesDiffer_ |= keys_.empty() ? 0 : prefix ^ keys_.front();
  keys_.push_back(prefix);
}

void FieldTable::FinishLoading() {
  if (loadedInOrder_) {
    order_.EndRunAt(fields_.size());
  } else {
    SortLoaded();
  }
  loadedInOrder_ = true;
  loadRoom_ = 0;
}

void FieldTable::SortLoaded() {
  const size_t count = fields_.size();
  PrefixArray keys;
  keys.swap(keys_);
  // The index's slots, not used until the next lookup, are the sort's
  // second buffer: they have room for a word per field.
  SortWord* scratch = index_.Scratch(count);
  index_.Forget();
  const size_t kept = OrderByName(keys.data(), scratch, count, prefixesDiffer_, fields_);
  prefixesDiffer_ = 0;
  auto* order = reinterpret_cast<PositionWord*>(keys.data());
  if (kept != count) DropRepeats(order, kept, reinterpret_cast<PositionWord*>(scratch));
  order_.SetSortedRun(keys, kept);
}

void FieldTable::DropRepeats(PositionWord* order, size_t kept, PositionWord* map) {
  const size_t count = fields_.size();
  // `map` holds, by position, kDropped or the position the field moves to.
  constexpr uint32_t kDropped = UINT32_MAX;
  for (size_t i = 0; i < count; ++i) map[i] = kDropped;
  for (size_t i = 0; i < kept; ++i) map[order[i]] = 0;
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    if (map[i] == kDropped) continue;
    if (next != i) fields_[next] = std::move(fields_[i]);  // releases a dropped value
    map[i] = static_cast<uint32_t>(next++);
  }
  fields_.erase(fields_.begin() + static_cast<ptrdiff_t>(next), fields_.end());
  for (size_t i = 0; i < kept; ++i) order[i] = map[order[i]];
}

}  // namespace vypak
