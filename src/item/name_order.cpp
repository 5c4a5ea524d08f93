#include "item/name_order.h"

#include <algorithm>
#include <vector>

namespace vypak {

namespace {

// Sorts `keys` by the bits of the prefix from `low` up (those above are the
// same in every key), keeping the order of keys equal there: one pass per
// digit, least significant first, skipping digits that are the same in
// every key.  Large tables take 12-bit digits (few passes, and few enough
// counters that a pass's writes stay in the cache), small ones 8-bit digits
// (fewer counters to clear and add up).  `scratch` has the size of `keys`;
// the result is in `keys`.
template <typename Keys>
void RadixSortByPrefix(Keys& keys, Keys& scratch, int low, int digits, int bits) {
  const size_t n = keys.size();
  const size_t radix = size_t{1} << bits;
  const auto digit = [bits, low, radix](uint64_t prefix, int d) {
    return static_cast<size_t>((prefix >> (low + bits * d)) & (radix - 1));
  };
  std::vector<uint32_t> counts(radix * static_cast<size_t>(digits), 0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t prefix = keys[i].prefix;
    for (int d = 0; d < digits; ++d) ++counts[radix * static_cast<size_t>(d) + digit(prefix, d)];
  }
  for (int d = 0; d < digits; ++d) {
    uint32_t* count = &counts[radix * static_cast<size_t>(d)];
    if (count[digit(keys[0].prefix, d)] == n) continue;  // one value throughout
    uint32_t start = 0;
    for (size_t v = 0; v < radix; ++v) {
      const uint32_t c = count[v];
      count[v] = start;
      start += c;
    }
    for (size_t i = 0; i < n; ++i) scratch[count[digit(keys[i].prefix, d)]++] = keys[i];
    keys.swap(scratch);
  }
}

}  // namespace

void SortKeysByName(KeyArray& keys, KeyArray& scratch, uint64_t differ, const FieldArray& fields) {
  const size_t count = keys.size();
  // The radix sort orders by a window of the prefixes that starts at their
  // highest differing bit; names equal in the window are then put in order
  // by the rest of the prefix and the name, and fields of one name by
  // position.  Shared leading bytes thus cost no passes, and the few names
  // that agree within the window sort among themselves.
  const bool large = count >= (size_t{1} << 14);
  const int bits = large ? 12 : 8;
  const int digits = large ? 3 : 4;
  const int top = differ ? 63 - __builtin_clzll(differ) : 0;
  const int low = std::max(0, top + 1 - bits * digits);
  if (differ != 0) RadixSortByPrefix(keys, scratch, low, digits, bits);
  const auto less = [&](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const std::string_view x = fields[a.index].Name();
    const std::string_view y = fields[b.index].Name();
    if (NameLess(x, y)) return true;
    if (NameLess(y, x)) return false;
    return a.index < b.index;
  };
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && (keys[j].prefix >> low) == (keys[i].prefix >> low)) ++j;
    if (j - i > 1) std::sort(keys.begin() + static_cast<ptrdiff_t>(i),
                             keys.begin() + static_cast<ptrdiff_t>(j), less);
    i = j;
  }
}

void NameOrder::SetSortedRun(const KeyArray& keys, size_t count) {
  PositionArray order(count);  // not cleared
  bool inPlace = true;
  for (size_t i = 0; i < count; ++i) {
    order[i] = keys[i].index;
    inPlace = inPlace && keys[i].index == i;
  }
  if (inPlace) order.clear();
  runOrder_.swap(order);
  runCount_ = count;
}

size_t NameOrder::RunPositionOf(const FieldArray& fields, std::string_view name,
                                size_t from) const {
  // Steps of growing size find a bound, then halving finds the place: the
  // cost follows the distance from `from`, so a walk that merges many tail
  // fields looks at the run near its place and one that merges a few does
  // not look at most of it.
  size_t low = from;
  size_t step = 1;
  size_t high = from;
  while (high < runCount_ && NameLess(fields[RunAt(high)].Name(), name)) {
    low = high + 1;
    high = low + step - 1;
    step *= 2;
  }
  high = std::min(high, runCount_);
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (NameLess(fields[RunAt(middle)].Name(), name)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void NameOrder::SortTail(const FieldArray& fields) {
  if (tailSorted_ == tail_.size()) return;
  const auto less = [&fields](const TailEntry& a, const TailEntry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return NameLess(fields[a.index].Name(), fields[b.index].Name());
  };
  const auto middle = tail_.begin() + static_cast<ptrdiff_t>(tailSorted_);
  std::sort(middle, tail_.end(), less);
  // Merges with the part sorted before; without memory for a buffer the
  // merge works in place, more slowly.
  std::inplace_merge(tail_.begin(), middle, tail_.end(), less);
  tailSorted_ = tail_.size();
}

void NameOrder::Clear() {
  runCount_ = 0;
  runOrder_.clear();
  tail_.clear();
  tailSorted_ = 0;
}

}  // namespace vypak
