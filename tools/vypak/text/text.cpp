/*
 * Parses and prints hex, type numbers, names and paths. SequenceLength is the shared base of the
 * UTF-8 check, the escaping and the prefix cut, which step through a text by its result and differ
 * in how they treat the 0 it gives for an invalid byte. No state is kept between calls.
 */
#include "text/text.h"

#include <charconv>
#include <cstdio>

namespace vypak::cli {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the valid UTF-8 sequence starting at `i`, or 0.
size_t SequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return 1;
  size_t n = 0;
  // Only the second byte has a range that depends on the first; later ones are always 0x80 to
  // 0xBF.
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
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
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the loop below must not read past
  // it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return n;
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
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t n = SequenceLength(text, i);
    // Sequences of several bytes are copied whole; below, n is 1 for ASCII or 0 for a byte that is
    // not valid UTF-8.
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    const auto b = static_cast<uint8_t>(c);
    // Byte 0x1B is valid but a control character, and 0xFF is invalid, so they come out as \x1b
    // and \xff.
    if (n == 1 && b >= 0x20 && b != 0x7F) {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out;
}

std::string PathText(std::string_view path) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('\\', start);
    // Escaping the pieces between backslashes keeps the backslashes single. The split cannot cut a
    // character, since the bytes of a longer UTF-8 sequence are all 0x80 or above.
    out += Escaped(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '\\';
    start = slash + 1;
  }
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
