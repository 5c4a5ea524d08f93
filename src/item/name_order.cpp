#include "item/name_order.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vypak {

namespace {

// Runs of at most this many keys are put in order by comparison.
constexpr size_t kCompareRun = 32;

// 8 bytes of a field's name from `offset` on, zero past its end, as a
// big-endian number: names that share their first `offset` bytes compare as
// these numbers do, unless they are equal.  A field's name area is zero
// after the name, to 32 bytes inline and to 65 in a block, so a word that
// starts inside the name is one load.
uint64_t NameWord(const ItemField& field, size_t offset) {
  static_assert(ItemField::kInlineName % 8 == 0 && kNameAreaSize >= kNameCapacity,
                "a word that starts inside a name lies in its area");
  if (offset >= field.Name().size()) return 0;
  return detail::LoadBigEndian64(field.NameArea() + offset);
}

class KeySorter {
 public:
  KeySorter(const FieldArray& fields, size_t count) : fields_(fields) {
    while (positionBits_ < 64 && (uint64_t{1} << positionBits_) < count) ++positionBits_;  // GCOVR_EXCL_BR_LINE: 64 bits are reached only by more than 2^63 fields
    if (positionBits_ == 0) positionBits_ = 1;
    positionMask_ = (uint64_t{1} << positionBits_) - 1;
  }

  size_t Position(uint64_t key) const { return static_cast<size_t>(key & positionMask_); }
  // Whether two keys may be of one name: they agree above the position.
  bool MayTie(uint64_t a, uint64_t b) const { return ((a ^ b) >> positionBits_) == 0; }

  // A key of `word` (of which the bits above the highest in `differ` are
  // the same in every key of the run) over `position`.
  uint64_t Key(uint64_t word, int lead, size_t position) const {
    return ((word << lead) & ~positionMask_) | position;
  }

  // Sorts `n` keys by their bits above the position, as far as the radix
  // window reaches, keeping the order of keys equal there; the result is in
  // `keys` or in `scratch`, returned.  Sets `*low` to the lowest bit sorted.
  SortWord* Radix(SortWord* keys, SortWord* scratch, size_t n, int* low) const {
    const bool large = n >= (size_t{1} << 14);
    const int bits = large ? 12 : 8;
    const int digits = large ? 3 : 4;
    *low = std::max(positionBits_, 64 - bits * digits);
    const int from = *low;
    const size_t radix = size_t{1} << bits;
    const auto digit = [from, bits, radix](uint64_t key, int d) {
      const int shift = from + bits * d;
      return shift >= 64 ? 0 : static_cast<size_t>((key >> shift) & (radix - 1));  // GCOVR_EXCL_BR_LINE: a digit past bit 63 needs positions of 40 bits, over 2^39 fields
    };
    std::vector<uint32_t> counts(radix * static_cast<size_t>(digits), 0);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t key = keys[i];
      for (int d = 0; d < digits; ++d) ++counts[radix * static_cast<size_t>(d) + digit(key, d)];
    }
    for (int d = 0; d < digits; ++d) {
      uint32_t* count = &counts[radix * static_cast<size_t>(d)];
      if (count[digit(keys[0], d)] == n) continue;  // one value throughout
      uint32_t start = 0;
      for (size_t v = 0; v < radix; ++v) {
        const uint32_t c = count[v];
        count[v] = start;
        start += c;
      }
      for (size_t i = 0; i < n; ++i) scratch[count[digit(keys[i], d)]++] = keys[i];
      std::swap(keys, scratch);
    }
    return keys;
  }

  // Puts in order each run of `keys` that agrees from bit `low` up, given
  // that the names of all `n` keys share their first `offset` bytes, and
  // that their words at `offset` are `first` but in the bits of `differ`,
  // made into keys with `lead` (see Key).
  void OrderRuns(SortWord* keys, SortWord* scratch, size_t n, int low, size_t offset,
                 uint64_t first, uint64_t differ, int lead) const {
    // When the keys hold every bit in which the words differ from `low` up,
    // keys that agree there are of names that agree in the whole word: the
    // key tells the word, and the run goes on with the next one without a
    // look at its fields (names from a counter share their first word).
    const bool whole = ((differ << lead) & ((uint64_t{1} << low) - 1)) == 0;
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && ((keys[j] ^ keys[i]) >> low) == 0) ++j;
      if (j - i > 1) {
        if (whole) {
          const uint64_t word = (first & ~differ) | ((keys[i] >> lead) & differ);
          OrderTied(keys + i, scratch + i, j - i, offset, word);
        } else {
          OrderRun(keys + i, scratch + i, j - i, offset);
        }
      }
      i = j;
    }
  }

  // Puts `n` keys of names that share their first `offset` bytes and then
  // `word`, in position order, in name order.
  void OrderTied(SortWord* keys, SortWord* scratch, size_t n, size_t offset,
                 uint64_t word) const {
    // A name that ends in the word is the same name in every key; else the
    // next word decides.
    if ((word & 0xFF) == 0 || offset + 8 >= kNameCapacity) {
      std::sort(keys, keys + n, [this](uint64_t a, uint64_t b) { return Position(a) < Position(b); });
      return;
    }
    OrderRun(keys, scratch, n, offset + 8);
  }

  // Puts `n` keys of names that share their first `offset` bytes in name
  // order, keys of one name by position.
  void OrderRun(SortWord* keys, SortWord* scratch, size_t n, size_t offset) const {
    if (n <= kCompareRun) {
      std::sort(keys, keys + n, [this](uint64_t a, uint64_t b) {
        const std::string_view x = fields_[Position(a)].Name();
        const std::string_view y = fields_[Position(b)].Name();
        if (NameLess(x, y)) return true;
        if (NameLess(y, x)) return false;
        return Position(a) < Position(b);
      });
      return;
    }
    // The next word of each name; the keys stay in the order of positions
    // they have (radix passes keep it), so a run of one name stays in it.
    // Each key's field is a miss of its own (positions rise through the
    // run, far apart), so fields a few keys ahead are fetched meanwhile.
    constexpr size_t kAhead = 16;
    static_assert(kAhead < kCompareRun, "a run split here holds more keys than are fetched ahead");
    for (size_t i = 0; i < kAhead; ++i) __builtin_prefetch(&fields_[Position(keys[i])]);
    const uint64_t first = NameWord(fields_[Position(keys[0])], offset);
    uint64_t differ = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(&fields_[Position(keys[i + kAhead])]);
      const uint64_t word = NameWord(fields_[Position(keys[i])], offset);
      scratch[i] = word;
      differ |= word ^ first;
    }
    if (differ == 0) {
      OrderTied(keys, scratch, n, offset, first);
      return;
    }
    const int lead = __builtin_clzll(differ);
    for (size_t i = 0; i < n; ++i) keys[i] = Key(scratch[i], lead, Position(keys[i]));
    int low = 0;
    if (Radix(keys, scratch, n, &low) != keys) std::memcpy(keys, scratch, n * sizeof *keys);
    OrderRuns(keys, scratch, n, low, offset, first, differ, lead);
  }

 private:
  const FieldArray& fields_;
  int positionBits_ = 0;
  uint64_t positionMask_ = 0;
};

}  // namespace

size_t OrderByName(SortWord* keys, SortWord* scratch, size_t count, uint64_t differ,
                   const FieldArray& fields) {
  if (count == 0) return 0;
  const KeySorter sorter(fields, count);
  // The prefixes become keys in place; bits that every prefix shares are
  // left out, so that the window starts where the names differ.
  const uint64_t first = keys[0];
  const int lead = differ ? __builtin_clzll(differ) : 0;
  for (size_t i = 0; i < count; ++i) keys[i] = sorter.Key(keys[i], lead, i);
  SortWord* sorted = keys;
  if (differ != 0) {
    int low = 0;
    sorted = sorter.Radix(keys, scratch, count, &low);
    sorter.OrderRuns(sorted, sorted == keys ? scratch : keys, count, low, 0, first, differ, lead);
  } else {
    sorter.OrderTied(keys, scratch, count, 0, first);
  }
  // The positions, in name order, over the keys from the start: a position
  // is written no further on than the key it comes from, which is read
  // first.  Of keys of one name, neighbours now, the last stays.
  auto* out = reinterpret_cast<PositionWord*>(keys);
  size_t kept = 0;
  uint64_t before = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t key = sorted[i];
    const auto position = static_cast<uint32_t>(sorter.Position(key));
    if (i > 0 && sorter.MayTie(before, key) &&
        NamesEqual(fields[sorter.Position(before)].Name(), fields[position].Name())) {
      out[kept - 1] = position;
    } else {
      out[kept++] = position;
    }
    before = key;
  }
  return kept;
}

void NameOrder::SetSortedRun(PrefixArray& positions, size_t count) {
  const auto* order = reinterpret_cast<const PositionWord*>(positions.data());
  bool inPlace = true;
  for (size_t i = 0; i < count && inPlace; ++i) inPlace = order[i] == i;
  runStore_.clear();
  runStore_.swap(positions);
  runOrder_ = inPlace ? nullptr : reinterpret_cast<const PositionWord*>(runStore_.data());
  runCount_ = count;
  if (inPlace) runStore_.clear();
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
  runOrder_ = nullptr;
  runStore_.clear();
  tail_.clear();
  tailSorted_ = 0;
}

}  // namespace vypak
