#include "store/filter.h"

#include "text/text.h"

namespace vypak::cli {
namespace {

// One character of `s` at `i`: a whole UTF-8 sequence, or a single byte
// that starts none.  `code` is the code point, or 0x110000 plus the byte,
// so that a stray byte equals only itself.
struct Char {
  uint32_t code = 0;
  size_t length = 1;
};

Char CharAt(std::string_view s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 1) return {b, 1};
  if (n == 0 || i + n > s.size() || !IsValidUtf8(s.substr(i, n))) return {0x110000u + b, 1};
  uint32_t code = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) code = code << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  return {code, n};
}

// A character of the pattern at `*i`, a backslash taking the next one as it
// is; `*i` moves past it.
uint32_t PatternChar(std::string_view p, size_t* i) {
  if (p[*i] == '\\' && *i + 1 < p.size()) ++*i;
  const Char c = CharAt(p, *i);
  *i += c.length;
  return c.code;
}

// The set "[...]" at p[start]: whether `c` is in it and where it ends, or
// std::nullopt when no ']' closes it (the '[' then stands for itself).
std::optional<bool> InSet(std::string_view p, size_t start, uint32_t c, size_t* end) {
  size_t i = start + 1;
  const bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negated) ++i;
  bool found = false;
  bool first = true;
  while (i < p.size()) {
    if (p[i] == ']' && !first) {
      *end = i + 1;
      return found != negated;
    }
    first = false;
    const uint32_t low = PatternChar(p, &i);
    uint32_t high = low;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      high = PatternChar(p, &i);
    }
    if (c >= low && c <= high) found = true;
  }
  return std::nullopt;
}

// Whether the pattern's item at `*pi` (not a '*') matches the text's
// character at `ti`; on a match both move past what they matched.
bool MatchOne(std::string_view p, size_t* pi, std::string_view t, size_t* ti) {
  const Char c = CharAt(t, *ti);
  size_t next = *pi;
  bool match = false;
  if (p[*pi] == '?') {
    next = *pi + 1;
    match = true;
  } else if (p[*pi] == '[') {
    size_t end = 0;
    if (const std::optional<bool> in = InSet(p, *pi, c.code, &end)) {
      next = end;
      match = *in;
    } else {
      next = *pi + 1;
      match = c.code == '[';
    }
  } else {
    match = PatternChar(p, &next) == c.code;
  }
  if (!match) return false;
  *pi = next;
  *ti += c.length;
  return true;
}

std::string Lowercase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool Meets(const FieldCondition& w, const PackageContents& c) {
  const PackageField* f = c.Find(w.name);
  if (w.test == FieldCondition::Test::kExists) return f != nullptr;
  if (f == nullptr) return w.test == FieldCondition::Test::kDiffers;
  const std::string value = ComparedValue(*f);
  // Hex is compared in lowercase, whichever case the condition gives.
  const std::string wanted = f->type == kTextType ? w.value : Lowercase(w.value);
  switch (w.test) {
    case FieldCondition::Test::kEquals: return value == wanted;
    case FieldCondition::Test::kDiffers: return value != wanted;
    case FieldCondition::Test::kMatches: return GlobMatches(wanted, value);
    case FieldCondition::Test::kExists: break;
  }
  return true;
}

}  // namespace

std::optional<FieldCondition> ParseCondition(std::string_view given, std::string* problem) {
  FieldCondition w;
  const size_t at = given.find_first_of("=~!");
  size_t valueAt = std::string_view::npos;
  if (at == std::string_view::npos) {
    w.test = FieldCondition::Test::kExists;
  } else if (given[at] == '=') {
    w.test = FieldCondition::Test::kEquals;
    valueAt = at + 1;
  } else if (given[at] == '~') {
    w.test = FieldCondition::Test::kMatches;
    valueAt = at + 1;
  } else if (given.substr(at, 2) == "!=") {
    w.test = FieldCondition::Test::kDiffers;
    valueAt = at + 2;
  } else {
    *problem = "--where \"" + Escaped(given) +
               "\": expected NAME=VALUE, NAME!=VALUE, NAME~GLOB or NAME";
    return std::nullopt;
  }
  w.name = std::string(given.substr(0, at));
  if (valueAt != std::string_view::npos) w.value = std::string(given.substr(valueAt));
  if (w.name.empty()) {
    *problem = "--where \"" + Escaped(given) + "\": the field name is missing";
    return std::nullopt;
  }
  if (auto tooLong = NameProblem(w.name, false)) {
    *problem = *tooLong;
    return std::nullopt;
  }
  return w;
}

std::string ComparedValue(const PackageField& field) {
  if (field.type == kTextType) {
    return {reinterpret_cast<const char*>(field.value.data()), field.value.size()};
  }
  return ToHex(field.value.data(), field.value.size());
}

bool GlobMatches(std::string_view pattern, std::string_view text) {
  // Matches left to right; on a mismatch the last '*' takes one more
  // character and the rest is tried again, which keeps the work at most
  // pattern times text.
  size_t pi = 0, ti = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (ti < text.size()) {
    if (pi < pattern.size() && pattern[pi] == '*') {
      starP = ++pi;
      starT = ti;
      continue;
    }
    if (pi < pattern.size() && MatchOne(pattern, &pi, text, &ti)) continue;
    if (starP == std::string_view::npos) return false;
    starT += CharAt(text, starT).length;
    ti = starT;
    pi = starP;
  }
  while (pi < pattern.size() && pattern[pi] == '*') ++pi;
  return pi == pattern.size();
}

bool FieldFilter::Parse(const std::vector<std::string>& given, bool any, std::string* problem) {
  any_ = any;
  conditions_.clear();
  for (const std::string& g : given) {
    std::optional<FieldCondition> w = ParseCondition(g, problem);
    if (!w) return false;
    conditions_.push_back(std::move(*w));
  }
  return true;
}

bool FieldFilter::Holds(const PackageContents& contents) const {
  if (conditions_.empty()) return true;
  for (const FieldCondition& w : conditions_) {
    if (Meets(w, contents) == any_) return any_;
  }
  return !any_;
}

}  // namespace vypak::cli
