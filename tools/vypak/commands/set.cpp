// vypak set: sets one field and saves the package in place, through the
// library, holding the package's session lock from reading it to the end of
// the save.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "format/rollback.h"
#include "output/files.h"
#include "reading/package_access.h"
#include "text/report.h"
#include "text/text.h"
#include "vypak.h"

namespace vypak::cli {
namespace {

struct SetOptions {
  std::string package;
  std::string name;
  std::vector<std::string> text, hex, file;  // exactly one of them holds one value
  std::string type;                          // empty: see RunSet
  std::string wait;                          // seconds; empty: as long as it takes
};

// Seconds as decimal text ("0.2", "10"), or a negative number when `text`
// is not such a number.
double ParseSeconds(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
      text.find('.') != text.rfind('.') || text == ".") {
    return -1;
  }
  const double seconds = std::strtod(text.c_str(), nullptr);
  return std::isfinite(seconds) ? seconds : -1;
}

// "0.2 seconds", "1 second", for a number of seconds as given.
std::string SecondsText(const std::string& seconds) {
  return seconds + (seconds == "1" ? " second" : " seconds");
}

// Others held the library's save lock (readers, or a save of another
// program) for all of `seconds`: the save did not start.
int FailReaders(const std::string& package, const std::string& seconds) {
  return Fail(PathText(package) + ": another program is reading it; gave up after " +
              SecondsText(seconds) + ", and nothing was changed");
}

struct InfoRelease {
  void operator()(ItemFieldInfo* info) const { VyPakFreeItemFieldInfo(info); }
};

// The type of the item's field `name` in `*type`, left empty when there is
// no such field; false with a message when the fields cannot be listed.
bool TypeOf(Item* item, const std::string& path, const std::string& name,
            std::optional<int32_t>* type) {
  uint32_t count = 0;
  ItemFieldInfo* raw = nullptr;
  if (const VyPakStatus s = VyPakGetItemFieldInfo(item, &count, &raw); s != VYPAK_OK) {
    FailStatus(path, s);
    return false;
  }
  std::unique_ptr<ItemFieldInfo, InfoRelease> info(raw);
  for (uint32_t i = 0; i < count; ++i) {
    const ItemFieldInfo& entry = info.get()[i];
    if (std::string_view(entry.name, ::strnlen(entry.name, sizeof entry.name)) == name) {
      *type = entry.type;
      break;
    }
  }
  return true;
}

int RunSet(const SetOptions& o) {
  if (auto problem = NameProblem(o.name, true)) return Fail(*problem);
  if (o.text.size() + o.hex.size() + o.file.size() != 1) {
    return Fail("set: give the value once, with one of --text, --hex or --file");
  }
  std::optional<int32_t> type;
  if (!o.type.empty() && !(type = ParseType(o.type))) {
    return Fail("--type \"" + Escaped(o.type) + "\": not a 32-bit integer");
  }
  std::optional<Bytes> value;
  if (!o.text.empty()) {
    value = Bytes(o.text[0].begin(), o.text[0].end());
  } else if (!o.hex.empty()) {
    value = ParseHex(o.hex[0]);
    if (!value) return Fail("--hex \"" + Escaped(o.hex[0]) + "\": not hex (pairs of digits 0-9, a-f)");
  } else {
    value = ReadWholeFile(o.file[0]);
    if (!value) return kExitError;
  }
  if (value->empty()) {
    return Fail("the value for \"" + Escaped(o.name) + "\" is empty; values hold at least one byte");
  }

  const double wait = o.wait.empty() ? -1 : ParseSeconds(o.wait);
  if (!o.wait.empty() && wait < 0) {
    return Fail("--wait \"" + Escaped(o.wait) + "\": not a number of seconds");
  }

  if (o.package.size() > kMaxPackagePath) return FailTooLong(o.package);
  // The package is changed in place, so a link at its path is followed only
  // as a link at an output's path is: in a folder others may write, a link
  // another user owns could point the save at any file this user may write.
  // Everything that follows works on the file the check looked at.
  std::string error;
  const std::optional<std::string> resolved = OutputTarget(o.package, &error);
  if (!resolved) return Fail(error);
  const std::string& package = *resolved;
  // One program at a time reads, changes and saves the package: another
  // one's save between this one's reading and saving would be lost.
  const auto start = std::chrono::steady_clock::now();
  SessionLock session;
  if (session.Acquire(package, wait) == SessionLock::Outcome::kTimedOut) {
    return Fail(PathText(o.package) + ": another program is changing it; gave up after " +
                SecondsText(o.wait));
  }
  // The library refuses a damaged package too: one whose fields are damaged
  // when it opens it, one cut inside its raw file area (which it opens when
  // the header counts no fields) when it saves.  The reader says first where
  // the damage lies, in the sentence every reading subcommand gives.
  if (!ReadWholePackage(package, ValueReading::kSkip, o.package)) return kExitError;
  ItemHandle item = OpenItem(package, o.package);
  if (!item) return kExitError;
  if (!type) {
    // An existing field keeps its type; a new one is a text or bytes.
    std::optional<int32_t> existing;
    if (!TypeOf(item.get(), o.package, o.name, &existing)) return kExitError;
    type = existing.value_or(o.text.empty() ? 0 : kTextType);
  }
  if (const VyPakStatus s = VyPakSetItemValue(item.get(), o.name.c_str(), *type, value->data(),
                                              static_cast<uint32_t>(value->size()));
      s != VYPAK_OK) {
    return FailStatus(o.package, s);
  }
  {
    // An interrupt waits until the save has ended, committed or put back.
    InterruptHold hold;
    // Readers that hold the save lock would keep the library's save waiting
    // for its own bound: with --wait, they are waited for here, within what
    // is left of it.  One that comes after still meets the library's bound.
    if (wait >= 0) {
      const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (session.SaveLockHeld(std::max(0.0, wait - waited))) return FailReaders(o.package, o.wait);
    }
    if (const VyPakStatus s = VyPakSaveItem(item.get()); s != VYPAK_OK) {
      if (s == VYPAK_ACCESS_ERROR && session.SaveLockHeld(0)) {
        return FailReaders(o.package, std::to_string(kSaveLockWaitMs / 1000));
      }
      return FailSave(o.package, s);
    }
  }
  std::printf("%s: set %s (type %d, %s)\n", PathText(o.package).c_str(), Escaped(o.name).c_str(),
              static_cast<int>(*type), Plural(value->size(), "byte", "bytes").c_str());
  return kExitOk;
}

}  // namespace

void AddSetCommand(CLI::App& app, int& status) {
  auto [cmd, o] = AddCommand(app, status, "set",
                             "Set one field and save the package, one program at a time", RunSet);
  cmd->add_option("PACKAGE", o.package, "The package")->required();
  cmd->add_option("NAME", o.name, "The field's name")->required();
  Repeated(cmd, "--text", o.text, "The value, as text", "VALUE");
  Repeated(cmd, "--hex", o.hex, "The value, in hex", "HEX");
  Repeated(cmd, "--file", o.file, "The value, a file's bytes", "PATH");
  cmd->add_option("--wait", o.wait,
                  "While another program changes or reads the package, wait at most this "
                  "long in all (default: as long as another program changes it, 5 seconds "
                  "for readers)")
      ->type_name("SECONDS");
  cmd->add_option("--type", o.type,
                  "The field's type (default: the existing field's; new fields: 1 for "
                  "--text, 0 otherwise)")
      ->type_name("N");
  cmd->footer(
      Footer("  vypak set report.vypak note --text \"set aside for review\"\n"
             "  vypak set report.vypak detections --hex 04000000 --type 2\n"
             "  vypak set report.vypak thumbnail --file thumb.png\n"
             "  vypak set --wait 5 report.vypak state --text released\n",
             "  0    success\n"
             "  2    an error (bad arguments, a file that cannot be read or written, a damaged\n"
             "       package, another program changing or reading the package for longer\n"
             "       than --wait)\n"));
}

}  // namespace vypak::cli
