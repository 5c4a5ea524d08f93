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

// A file's name on one line, as every message and result line shows it:
// valid UTF-8 stays, control characters and bytes that are not UTF-8 become
// \n, \t, \r or \xNN, and backslashes (folder separators on Windows) and
// quotes stay as they are.  A name holding a newline thus never takes two
// lines, and escaping a name twice changes nothing, so a message may escape
// a name that its caller escaped already.
std::string PathText(std::string_view path);

// The length of the valid UTF-8 sequence that starts at `text[i]`, or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i);

// Where no valid sequence starts at `text[i]`: how many bytes from there
// begin one without completing it (at least one), which a decoder passes
// over before it goes on, putting one U+FFFD for them.
size_t Utf8BrokenLength(std::string_view text, size_t i);

// The length of the longest start of `text` of at most `limit` bytes that
// does not cut a UTF-8 sequence in two.
size_t Utf8Prefix(std::string_view text, size_t limit);

// Why a field name cannot be used, or nullopt when it can.  Names of more
// than 64 characters are refused rather than cut, so that two long names
// can never meet the same field; writing also refuses an empty name.
std::optional<std::string> NameProblem(std::string_view name, bool forWriting);

std::string Plural(uint64_t count, std::string_view one, std::string_view many);

}  // namespace vypak::cli
