// Text forms of field names and values: hex, UTF-8 checks, one-line display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vypak::cli {

using Bytes = std::vector<uint8_t>;

// Field names hold at most this many 8-bit characters.
inline constexpr size_t kMaxNameLength = 64;
// The type whose values are texts.
inline constexpr int32_t kTextType = 1;

// Parses pairs of hex digits (either case, nothing else); an odd count or
// any other character gives nullopt.
std::optional<Bytes> ParseHex(std::string_view text);
std::string ToHex(const uint8_t* data, size_t size);

// A decimal 32-bit signed integer, nothing else.
std::optional<int32_t> ParseType(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// A one-line, printable form: valid UTF-8 stays, a backslash and a double
// quote are escaped, control characters and bytes that are not UTF-8 become
// \n, \t, \r or \xNN.
std::string Escaped(std::string_view text);

// A path on one line, as lists show it: escaped as Escaped escapes values,
// except that backslashes stay (they separate folders on Windows).  A name
// holding a newline thus never takes two lines.
std::string PathText(std::string_view path);

// The length of the longest start of `text` of at most `limit` bytes that
// does not cut a UTF-8 sequence in two.
size_t Utf8Prefix(std::string_view text, size_t limit);

// Why a field name cannot be used, or nullopt when it can.  Names of more
// than 64 characters are refused rather than cut, so that two long names
// can never meet the same field; writing also refuses an empty name.
std::optional<std::string> NameProblem(std::string_view name, bool forWriting);

std::string Plural(uint64_t count, std::string_view one, std::string_view many);

}  // namespace vypak::cli
