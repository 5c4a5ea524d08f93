#include "text/text.h"

#include <charconv>

namespace vypak::cli {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How many bytes from `i` follow the pattern of one UTF-8 sequence (at
// least one), and in `whole` whether they complete it: no overlong forms,
// no surrogates, nothing above U+10FFFF.
size_t SequenceSpan(std::string_view s, size_t i, bool* whole) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  *whole = true;
  if (b0 < 0x80) return 1;
  size_t n = 0;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    *whole = false;
    return 1;
  }
  size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
  }
  *whole = k == n;
  return k;
}

// The length of the valid UTF-8 sequence starting at `i`, or 0.
size_t SequenceLength(std::string_view s, size_t i) {
  bool whole = false;
  const size_t n = SequenceSpan(s, i, &whole);
  return whole ? n : 0;
}

// Appends the escape of a byte that does not show as itself: \n, \r, \t
// or \xNN.
void AppendEscape(std::string& out, uint8_t b) {
  switch (b) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[b >> 4];
  out += kDigits[b & 15];
}

// Printable ASCII, which shows as itself.
bool Printable(uint8_t b) { return b >= 0x20 && b < 0x7F; }

// Appends text[i...] up to the next byte that is neither printable ASCII
// nor part of a valid UTF-8 sequence (nor, with `quoted`, a backslash or a
// double quote); returns where it stopped.
size_t AppendShown(std::string& out, std::string_view text, size_t i, bool quoted) {
  const size_t start = i;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (Printable(b)) {
      if (quoted && (b == '\\' || b == '"')) break;
      ++i;
    } else if (const size_t n = b < 0x80 ? 0 : SequenceLength(text, i); n > 1) {
      i += n;
    } else {
      break;
    }
  }
  out.append(text.substr(start, i - start));
  return i;
}

}  // namespace

std::optional<Bytes> ParseHex(std::string_view text) {
  // An even length also guarantees that text[i + 1] exists in the loop.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

std::string ToHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::optional<int32_t> ParseType(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  // from_chars accepts a minus but no plus or leading space, and reports overflow in `ec`.
  // Comparing `p` with the end refuses trailing characters, as in "12x".
  if (text.empty() || ec != std::errc{} || p != end) return std::nullopt;
  return value;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = AppendShown(out, text, 0, true); i < text.size();
       i = AppendShown(out, text, i + 1, true)) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == '\\' || b == '"') {
      out += '\\';
      out += static_cast<char>(b);
    } else {
      AppendEscape(out, b);
    }
  }
  return out;
}

std::string PathText(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = AppendShown(out, path, 0, false); i < path.size();
       i = AppendShown(out, path, i + 1, false)) {
    AppendEscape(out, static_cast<uint8_t>(path[i]));
  }
  return out;
}

size_t Utf8SequenceLength(std::string_view text, size_t i) { return SequenceLength(text, i); }

size_t Utf8BrokenLength(std::string_view text, size_t i) {
  bool whole = false;
  return SequenceSpan(text, i, &whole);
}

size_t Utf8Prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t i = 0;
  while (i < limit) {
    const size_t n = SequenceLength(text, i);
    const size_t step = n == 0 ? 1 : n;  // a stray byte stands alone
    // With a one-byte letter, then a two-byte one, and limit 2, the second would end at 3, so the
    // result is 1.
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

std::optional<std::string> NameProblem(std::string_view name, bool forWriting) {
  if (name.size() > kMaxNameLength) {
    // The cut at 16 bytes may split a character; Escaped then shows its leftover bytes as \xNN.
    return "the field name \"" + Escaped(name.substr(0, 16)) + "...\" is " +
           std::to_string(name.size()) + " characters long; names hold at most 64";
  }
  if (forWriting && name.empty()) return std::string("a field name must not be empty");
  return std::nullopt;
}

std::string Plural(uint64_t count, std::string_view one, std::string_view many) {
  // Zero takes the plural form.
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace vypak::cli
