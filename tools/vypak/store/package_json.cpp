/*
 * Builds the JSON of a package, whole or damaged, along two parallel paths. One drives JsonWriter,
 * which appends text as the calls come; the other fills ordered_json values that JsonText dumps.
 * Both ask AsText and HexOf how a value goes out, and both put members in the order of their
 * calls, so a member added, moved or made conditional on one path needs the same change on the
 * other. JsonWriter cannot go back: a stack of open containers and a pending-key flag decide
 * commas and line breaks, so calls must follow document order, with a Key before each value of an
 * object.
 */
#include "store/package_json.h"

#include <charconv>
#include <string_view>

#include "text/text.h"

namespace vypak::cli {
namespace {

// A view into the field's own bytes, not a copy: it holds no longer than the field's value stays
// as it is.
std::string_view ValueBytes(const PackageField& field) {
  return {reinterpret_cast<const char*>(field.value.data()), field.value.size()};
}

std::string HexOf(std::string_view bytes) {
  return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Whether a value goes out as text (else as hex).
bool AsText(const PackageField& field) {
  // The type is tested first, so values of other types are not scanned for UTF-8.
  return field.type == kTextType && IsValidUtf8(ValueBytes(field));
}

// A byte that a JSON string holds as it is, outside a UTF-8 sequence.
bool PlainAscii(uint8_t b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

// The decimal digits of a 64-bit integer, appended to `out`.
template <typename Integer>
void AppendDecimal(std::string& out, Integer value) {
  // The longest results, -9223372036854775808 and 18446744073709551615, take 20 characters, so
  // to_chars cannot run out of room and its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

// Alternates between a run copied whole and the one byte or broken sequence that ended it. For a"b
// the run a goes out, then the escaped quote, then the run b.
void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // The run of bytes that go out as they are, appended at once.
    const size_t start = i;
    for (;;) {
      if (i == text.size()) break;
      const auto b = static_cast<uint8_t>(text[i]);
      if (PlainAscii(b)) {
        ++i;
      } else if (const size_t n = b < 0x80 ? 0 : Utf8SequenceLength(text, i); n > 1) {
        // A whole multibyte sequence stays in the run and goes out unescaped. A quote, backslash
        // or control byte got length 0 above and ends the run instead.
        i += n;
      } else {
        break;
      }
    }
    out.append(text.substr(start, i - start));
    // The run may have reached the end; without this test the next line would read past the text.
    if (i == text.size()) break;
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x80) {
      // A broken sequence: one replacement character for it, as the JSON
      // library's replacing dump puts.
      out += "\xEF\xBF\xBD";
      // The loop moves on by this length alone, so it must be at least 1 here.
      i += Utf8BrokenLength(text, i);
      continue;
    }
    ++i;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        break;
    }
  }
  out += '"';
}

void JsonWriter::NewLine() {
  out_ += '\n';
  // Indents by the containers still open: two open at an indent of 2 give 4 spaces. Callers test
  // indent_ >= 0 first, as -1 cast to size_t would become a huge count.
  out_.append(empty_.size() * static_cast<size_t>(indent_), ' ');
}

// Runs ahead of each key, value and opening bracket. A value after its key adds nothing, because
// Key has already written the comma and line break for the pair.
void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (empty_.empty()) return;  // the document itself
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  if (indent_ >= 0) NewLine();
}

// The comma belongs to the enclosing container, so BeforeValue must run before the new one is
// pushed.
JsonWriter& JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  empty_.push_back(true);
  return *this;
}

// Needs an open container. It is popped before NewLine, so the bracket lines up with the parent's
// level; an empty one stays [] or {} even when indented.
JsonWriter& JsonWriter::Close(char bracket) {
  const bool wasEmpty = empty_.back();
  empty_.pop_back();
  if (!wasEmpty && indent_ >= 0) NewLine();
  out_ += bracket;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  AppendJsonString(out_, name);
  out_ += indent_ >= 0 ? ": " : ":";
  // The next call must write this member's value: it takes the flag back and so skips the comma.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendJsonString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Number(int64_t value) {
  BeforeValue();
  AppendDecimal(out_, value);
  return *this;
}

// Apart from Number so that values above the int64_t maximum keep their digits.
JsonWriter& JsonWriter::Unsigned(uint64_t value) {
  BeforeValue();
  AppendDecimal(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

void WritePath(JsonWriter& w, const std::string& path) {
  w.Key("path").String(path);
  if (!IsValidUtf8(path)) w.Key("pathBytes").String(HexOf(path));
}

void WriteFields(JsonWriter& w, const PackageContents& contents) {
  w.Key("fields").BeginArray();
  for (const PackageField& f : contents.fields) {
    w.BeginObject().Key("name").String(f.name);
    if (!IsValidUtf8(f.name)) w.Key("nameHex").String(HexOf(f.name));
    w.Key("type").Number(f.type).Key("size").Unsigned(f.value.size());
    if (AsText(f)) {
      w.Key("text").String(ValueBytes(f));
    } else {
      w.Key("hex").String(HexOf(ValueBytes(f)));
      // Tells broken text from a value whose type is not text: both come as hex, but the flag
      // marks the first.
      if (f.type == kTextType) w.Key("invalidUtf8").Bool(true);
    }
    w.EndObject();
  }
  w.EndArray().Key("values").BeginObject();
  // A second pass, because the writer can append to one container at a time; AddFields fills both
  // in one pass. Bad bytes in a name become U+FFFD in this key, and its exact bytes stand in
  // "nameHex" above.
  for (const PackageField& f : contents.fields) {
    w.Key(f.name);
    if (AsText(f)) {
      w.String(ValueBytes(f));
    } else {
      w.String(HexOf(ValueBytes(f)));
    }
  }
  w.EndObject();
}

std::string PackageJsonText(const std::string& path, const PackageContents& contents, int indent,
                            bool withPath, const char* ageFrom) {
  JsonWriter w(indent);
  w.BeginObject();
  if (withPath) WritePath(w, path);
  w.Key("package").String(path);
  // With withPath, WritePath has already put "pathBytes" after "path"; this test keeps the member
  // from coming twice.
  if (!withPath && !IsValidUtf8(path)) w.Key("pathBytes").String(HexOf(path));
  w.Key("rawSize").Unsigned(contents.header.rawSize);
  w.Key("fieldCount").Unsigned(contents.fields.size());
  WriteFields(w, contents);
  if (ageFrom != nullptr) w.Key("ageFrom").String(ageFrom);
  w.EndObject();
  return w.Take();
}

std::string PackageJsonLine(const std::string& path, const PackageContents& contents,
                            bool withPath, const char* ageFrom) {
  return PackageJsonText(path, contents, -1, withPath, ageFrom);
}

std::string DamagedJsonLine(const std::string& path, const std::string& problem) {
  JsonWriter w;
  w.BeginObject();
  WritePath(w, path);
  w.Key("problem").String(problem);
  w.Key("fields").BeginArray().EndArray();
  w.Key("values").BeginObject().EndObject();
  w.EndObject();
  return w.Take();
}

void AddPath(nlohmann::ordered_json& j, const std::string& path) {
  j["path"] = path;
  if (!IsValidUtf8(path)) j["pathBytes"] = HexOf(path);
}

nlohmann::ordered_json DamagedJson(const std::string& path, const std::string& problem) {
  nlohmann::ordered_json j;
  AddPath(j, path);
  j["problem"] = problem;
  // Set explicitly, since a value left at its default would dump as null rather than [].
  j["fields"] = nlohmann::ordered_json::array();
  j["values"] = nlohmann::ordered_json::object();
  return j;
}

void AddFields(nlohmann::ordered_json& j, const PackageContents& contents) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  // The names are unique: each is appended without the object's search for
  // an existing key, which would take time in proportion to the fields
  // before it.
  auto& members = values.get_ref<nlohmann::ordered_json::object_t&>();
  for (const PackageField& f : contents.fields) {
    nlohmann::ordered_json field;
    field["name"] = f.name;
    if (!IsValidUtf8(f.name)) field["nameHex"] = HexOf(f.name);
    field["type"] = f.type;
    field["size"] = f.value.size();
    if (AsText(f)) {
      field["text"] = std::string(ValueBytes(f));
    } else {
      field["hex"] = HexOf(ValueBytes(f));
      if (f.type == kTextType) field["invalidUtf8"] = true;
    }
    fields.push_back(std::move(field));
    // Reaches the vector beneath the ordered map directly. Nothing checks for duplicates here, so
    // a repeated name would come out as a repeated key.
    members.Container::emplace_back(
        f.name, AsText(f) ? std::string(ValueBytes(f)) : HexOf(ValueBytes(f)));
  }
  j["fields"] = std::move(fields);
  j["values"] = std::move(values);
}

nlohmann::ordered_json PackageJson(const std::string& path, const PackageContents& contents,
                                   bool withPath, const char* ageFrom) {
  nlohmann::ordered_json doc;
  if (withPath) AddPath(doc, path);
  doc["package"] = path;
  if (!withPath && !IsValidUtf8(path)) doc["pathBytes"] = HexOf(path);
  doc["rawSize"] = contents.header.rawSize;
  doc["fieldCount"] = contents.fields.size();
  AddFields(doc, contents);
  if (ageFrom != nullptr) doc["ageFrom"] = ageFrom;
  return doc;
}

std::string JsonText(const nlohmann::ordered_json& j, int indent) {
  // The false leaves valid UTF-8 unescaped. The library's default error handler would throw on a
  // bad byte instead of replacing it.
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vypak::cli
