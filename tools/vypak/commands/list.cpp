// vypak list: the packages among files and folders, one line each, read on
// all cores and printed in path order.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "format/layout.h"
#include "output/files.h"
#include "reading/package_access.h"
#include "reading/package_reader.h"
#include "scan/byte_source.h"
#include "scan/package_scan.h"
#include "store/choice.h"
#include "store/cpu_count.h"
#include "store/file_walk.h"
#include "store/leftovers.h"
#include "store/ordered_parallel.h"
#include "store/package_json.h"
#include "text/report.h"
#include "text/text.h"

namespace vypak::cli {
namespace {

struct ListOptions {
  PathArguments paths;
  bool recursive = false;
  std::vector<std::string> fields;  // extra columns
  ChoiceOptions choice;
  bool json = false;
};

// Files up to this size are read whole with one read; most packages of a
// store are small, and the file layer's open, size, seek and reads cost
// several calls each.
constexpr size_t kSmallFile = 64 * 1024;

// True when the stored bytes at the start of a larger file (more than a
// header's worth) start as a package does, by the rule every reader
// follows: magic and version 1, or a save's mark.
bool StartsAsPackage(const uint8_t* stored, size_t size) {
  // Only the head is at hand: of what it tells, only whether it is a
  // package counts here, and the reading that follows finds the rest.
  MemorySource head(stored, size);
  PackageLayout layout;
  bool isPackage = false;
  return LocatePackage(head, &layout, &isPackage) == IoResult::kOk && isPackage;
}

// What one file gives: nothing (not a package, or filtered out), a line for
// stdout, or a sentence for stderr.
struct Entry {
  enum class Kind : uint8_t { kSkip, kPackage, kDamaged, kError, kStale } kind = Kind::kSkip;
  std::string text;
};

std::string_view AsText(const Bytes& value) {
  return {reinterpret_cast<const char*>(value.data()), value.size()};
}

// A value as a column: texts escaped as `info` escapes them (bytes that are
// not UTF-8 too), other values as hex, "-" for a missing field.
std::string Column(const PackageContents& c, const std::string& name) {
  const PackageField* f = c.Find(name);
  if (f == nullptr) return "-";
  if (f->type == kTextType) return Escaped(AsText(f->value));
  return ToHex(f->value.data(), f->value.size());
}

Entry ListOne(const ListOptions& o, const PackageChoice& choice, const std::string& path) {
  Entry e;
  // Outputs still being written by another run are not packages yet; those
  // left by a run that was killed are shown.
  const size_t slash = path.find_last_of("/\\");
  if (IsTempName(slash == std::string::npos ? path : path.substr(slash + 1))) {
    if (const std::optional<Leftover> l = StaleLeftover(path)) {
      e.kind = Entry::Kind::kStale;
      if (o.json) {
        JsonWriter w;
        w.BeginObject();
        WritePath(w, path);
        w.Key("stale").Bool(true).Key("size").Unsigned(l->size).EndObject();
        e.text = w.Take();
      } else {
        e.text = PathText(path) + "\t" + LeftoverPhrase(*l);
      }
    }
    return e;
  }
  // The plain listing needs no value, only the check that each is there.
  const ValueReading values =
      o.json || !o.fields.empty() || !choice.Empty() ? ValueReading::kRead : ValueReading::kSkip;
  // Left uninitialised: only the bytes read are looked at.
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSmallFile + 1]);
  size_t size = 0;
  PackageReading r;
  if (ReadSmallFile(path, buffer.get(), kSmallFile + 1, &size)) {
    r.contents = ParseStoredPackage(buffer.get(), size, values);
  } else if (size > kSmallFile && !StartsAsPackage(buffer.get(), size)) {
    return e;  // a large file that is no package: no need to read it again
  } else {
    r = ReadPackage(path.c_str(), values);
  }
  if (r.failure != ReadFailure::kNone) {
    e.kind = Entry::Kind::kError;
    e.text = ReadFailurePhrase(path, r);
    return e;
  }
  const PackageContents& c = r.contents;
  if (c.problem.damage == PackageDamage::kNotPackage) return e;
  if (!c.Whole()) {
    // Listed whatever the conditions ask: its fields cannot be trusted.
    e.kind = Entry::Kind::kDamaged;
    if (o.json) {
      e.text = DamagedJsonLine(path, ProblemPhrase(c));
    } else {
      e.text = PathText(path) + "\t" + ProblemPhrase(c);
    }
    return e;
  }
  const char* ageFrom = nullptr;
  switch (choice.Judge(c, path, &ageFrom)) {
    case PackageChoice::Verdict::kChosen: break;
    case PackageChoice::Verdict::kPassedOver: return e;
    case PackageChoice::Verdict::kNoTime:
      e.kind = Entry::Kind::kError;
      e.text = PathText(path) + ": its modification time cannot be read";
      return e;
  }
  e.kind = Entry::Kind::kPackage;
  if (o.json) {
    e.text = PackageJsonLine(path, c, true, ageFrom);
    return e;
  }
  e.text = PathText(path);
  e.text += '\t';
  e.text += std::to_string(c.header.rawSize);
  e.text += '\t';
  e.text += std::to_string(c.fields.size());
  for (const std::string& name : o.fields) {
    e.text += '\t';
    e.text += Column(c, name);
  }
  return e;
}

int RunList(const ListOptions& o) {
  PackageChoice choice;
  std::string problem;
  if (!choice.Parse(o.choice, &problem)) return Fail(problem);
  for (const std::string& name : o.fields) {
    if (auto tooLong = NameProblem(name, false)) return Fail(*tooLong);
  }
  const std::optional<std::vector<std::string>> paths = GatherPaths(o.paths);
  if (!paths) return kExitError;
  if (!o.recursive) HintFoldersOnly(*paths);

  int status = kExitOk;
  const std::vector<std::string> files =
      FindFiles(*paths, o.recursive, [&](const WalkProblem& p) {
        Fail(PathText(p.path) + ": " + p.what);
        status = kExitError;
      });
  OrderedParallel<Entry>(
      files.size(), UsableCpus(),
      [&](size_t i) { return ListOne(o, choice, files[i]); },
      [&](Entry e) {
        switch (e.kind) {
          case Entry::Kind::kSkip: return;
          case Entry::Kind::kError:
            std::fflush(stdout);
            Fail(e.text);
            status = kExitError;
            return;
          case Entry::Kind::kDamaged:
            if (status == kExitOk) status = kExitNo;
            break;
          case Entry::Kind::kPackage:
          case Entry::Kind::kStale: break;
        }
        e.text += '\n';
        std::fwrite(e.text.data(), 1, e.text.size(), stdout);
      });
  return status;
}

}  // namespace

void AddListCommand(CLI::App& app, int& status) {
  auto [cmd, o] = AddCommand(
      app, status, "list",
      "List the packages among files and folders: path, raw file size, field count", RunList);
  AddPathArguments(cmd, o.paths, "PATH", "Files, and folders whose files are listed");
  cmd->add_flag("-r,--recursive", o.recursive, "Descend into folders below, too");
  Repeated(cmd, "--field", o.fields, "Add a column with this field's value", "NAME");
  AddChoiceOptions(cmd, o.choice);
  cmd->add_flag("--json", o.json,
                "JSON Lines: one object a line, as 'info --json' gives, with the path");
  cmd->footer(
      Footer("  vypak list -r store/\n"
             "  vypak list -r store/ --field origin --field detection\n"
             "  vypak list -r store/ --where origin=mail-gateway --where state=quarantined\n"
             "  vypak list -r store/ --where 'detection~Exploit.*' --older-than 30d\n"
             "  find store -name '*.vypak' -print0 | vypak list --from - -0\n"
             "  vypak list -r --json store/ > store.jsonl\n",
             "  0    every package listed is whole\n"
             "  1    a damaged package was found (it is listed with its problem)\n"
             "  2    an error (a folder or file that cannot be read, bad arguments)\n"));
}

}  // namespace vypak::cli
