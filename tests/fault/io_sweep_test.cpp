// Fails every file-layer call of every export in turn, with every way that
// call can fail, once and for good, and checks what follows: the status the
// failing step gives, no handle left open, no block left allocated, no item
// handed out, and for a failed save an item that is unchanged and saves
// whole afterwards.
//
// The expected status is derived from the calls the export made: the first
// faulted call that the export cannot do without decides it, by the step it
// belongs to (which file, which mode, which position).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alloc_hooks.h"
#include "fake_file_system.h"
#include "format/rollback.h"
#include "sweep_support.h"
#include "test_support.h"
#include "vypak.h"

namespace vypak {
namespace {

using fake::Call;
using fake::CallRecord;
using fake::Fault;
using fake::FaultKind;
using sweep::FieldValue;
using sweep::Package;
using sweep::WithFields;
using test::Bytes;
using test::kSentinelItem;
using test::operator+;

constexpr uint64_t kHeaderEnd = 16;
constexpr VyPakStatus kUnexpectedCall = -1;

// What one faulted call does to the export.
struct Effect {
  bool ignored = false;     // the export carries on as if the call had succeeded
  bool mayCarryOn = false;  // it may also carry on (a buffered read that may hold enough)
  VyPakStatus status = VYPAK_OK;
  std::vector<VyPakStatus> orStatuses;  // other statuses the step may give
};

Effect Fails(VyPakStatus status) { return {false, false, status, {}}; }
Effect FailsWithAnyOf(VyPakStatus a, std::vector<VyPakStatus> others) {
  return {false, false, a, std::move(others)};
}
Effect Ignored() { return {true, false, VYPAK_OK, {}}; }

// A failed flush, or a failed cut of the file, reads as a failed write.
Effect FlushFails(const Fault& f) {
  return Fails(f.reason == IoResult::kNoSpace ? VYPAK_DISK_FULL : VYPAK_ACCESS_ERROR);
}

VyPakStatus OpenStatus(const Fault& f, VyPakStatus otherwise) {
  return f.reason == IoResult::kAccessDenied ? VYPAK_ACCESS_ERROR : otherwise;
}

// A failed write gives 6 for lack of space, else 7; a short one 7, and one
// that moved nothing counts as lack of space.
VyPakStatus WriteStatus(const Fault& f, const CallRecord& r) {
  if (f.kind == FaultKind::kFail) {
    return f.reason == IoResult::kNoSpace ? VYPAK_DISK_FULL : VYPAK_ACCESS_ERROR;
  }
  return r.moved == 0 ? VYPAK_DISK_FULL : VYPAK_ACCESS_ERROR;
}

// A failed read gives `failed`.  A short read that moved bytes is retried
// by the reading helper, and one that moved nothing at the end of the file
// is the end anyway; one that moved nothing before the end ends the read
// early and gives `endedEarly`.
Effect ReadEffect(const Fault& f, const CallRecord& r, VyPakStatus failed,
                  VyPakStatus endedEarly) {
  if (f.kind == FaultKind::kFail) return Fails(failed);
  const bool cutShort = r.moved == 0 && r.asked > 0 && r.position < r.fileSize;
  return cutShort ? Fails(endedEarly) : Ignored();
}

using Role = Effect (*)(const Fault&, const CallRecord&);

// The steps of each export, from its failure table.

Effect CheckRole(const Fault& f, const CallRecord& r) {
  switch (r.call) {
    case Call::kOpen: return Fails(OpenStatus(f, VYPAK_OPEN_ERROR));
    case Call::kSize: return Fails(VYPAK_ACCESS_ERROR);
    case Call::kRead: return ReadEffect(f, r, VYPAK_INVALID_PACKAGE, VYPAK_INVALID_PACKAGE);
    default: return Fails(kUnexpectedCall);
  }
}

Effect OpenItemRole(const Fault& f, const CallRecord& r) {
  if (r.mode == OpenMode::kCheck) return CheckRole(f, r);
  switch (r.call) {
    case Call::kOpen: return Fails(OpenStatus(f, VYPAK_OPEN_ERROR));
    case Call::kRead: {
      // The file's head is read in one call, the rest after it: a read cut
      // short is carried on, one that moves nothing before the end may be.
      Effect e = ReadEffect(f, r, VYPAK_INVALID_PACKAGE, VYPAK_INVALID_PACKAGE);
      if (!e.ignored && f.kind != FaultKind::kFail) e.mayCarryOn = true;
      return e;
    }
    case Call::kSeek:
    case Call::kSize: return Fails(VYPAK_INVALID_PACKAGE);
    case Call::kLock: return Ignored();  // a file system without locks
    default: return Fails(kUnexpectedCall);
  }
}

// Where the field area a save writes ends, and where the package it saves
// over ends: writes in the field area give 6, those past both ends are the
// copy and its trailer.
uint64_t saveAreaEnd = 0;

Effect SaveRole(const Fault& f, const CallRecord& r) {
  switch (r.call) {
    case Call::kOpen: return Fails(OpenStatus(f, VYPAK_OPEN_ERROR));
    // Access denied stands for another holder of the save lock, which the
    // save waits out and gives up on, writing nothing; any other failure
    // for a file system without locks.
    case Call::kLock:
      return f.reason == vypak::IoResult::kAccessDenied ? Fails(VYPAK_ACCESS_ERROR) : Ignored();
    case Call::kSize: return Fails(VYPAK_FILE_ERROR);
    case Call::kRead: {
      // The committed state cannot be read: nothing is written.
      Effect e = ReadEffect(f, r, VYPAK_FILE_ERROR, VYPAK_FILE_ERROR);
      if (!e.ignored && f.kind != FaultKind::kFail) e.mayCarryOn = true;
      return e;
    }
    case Call::kWrite:
      // Any failure in the field area is reported as lack of space.
      if (r.position >= kHeaderEnd && r.position < saveAreaEnd) return Fails(VYPAK_DISK_FULL);
      return Fails(WriteStatus(f, r));
    // A move to read the committed state gives 1, one to write 7, one to
    // write in the field area, as a write there, 6.
    case Call::kSeek:
      return FailsWithAnyOf(VYPAK_FILE_ERROR, {VYPAK_ACCESS_ERROR, VYPAK_DISK_FULL});
    case Call::kFlush: return FlushFails(f);
    // Cuts stale bytes after the trailer before the commit point (a failed
    // cut is a failed write), and the copy after it (nothing changes).
    case Call::kTruncate: return {false, true, VYPAK_ACCESS_ERROR, {VYPAK_DISK_FULL, VYPAK_OK}};
    default: return Fails(kUnexpectedCall);
  }
}

Effect CreateFileRole(const Fault& f, const CallRecord& r) {
  switch (r.call) {
    case Call::kOpen:
      return Fails(r.mode == OpenMode::kReadSequential ? VYPAK_FILE_ERROR
                                                       : OpenStatus(f, VYPAK_FILE_ERROR));
    case Call::kSize: return Fails(VYPAK_ACCESS_ERROR);
    case Call::kIdentity: return Ignored();  // unknown identities are not the same file
    case Call::kRead: return ReadEffect(f, r, VYPAK_FILE_ERROR, VYPAK_FILE_ERROR);
    case Call::kWrite: return Fails(WriteStatus(f, r));
    case Call::kFlush:
    case Call::kFolderFlush: return FlushFails(f);
    default: return Fails(kUnexpectedCall);
  }
}

Effect CreateFromBufferRole(const Fault& f, const CallRecord& r) {
  switch (r.call) {
    case Call::kOpen: return Fails(OpenStatus(f, VYPAK_FILE_ERROR));
    case Call::kWrite: return Fails(WriteStatus(f, r));
    case Call::kFlush:
    case Call::kFolderFlush: return FlushFails(f);
    default: return Fails(kUnexpectedCall);
  }
}

Effect UnpackageRole(const Fault& f, const CallRecord& r) {
  switch (r.call) {
    case Call::kOpen:
      return Fails(r.mode == OpenMode::kReadSequential ? VYPAK_FILE_ERROR
                                                       : OpenStatus(f, VYPAK_FILE_ERROR));
    case Call::kSeek: return Fails(VYPAK_INVALID_PACKAGE);
    case Call::kIdentity: return Ignored();
    case Call::kRead: return ReadEffect(f, r, VYPAK_FILE_ERROR, VYPAK_INVALID_PACKAGE);
    case Call::kWrite: return Fails(WriteStatus(f, r));
    case Call::kSize: return Fails(VYPAK_ACCESS_ERROR);
    case Call::kTruncate:
    case Call::kFlush:
    case Call::kFolderFlush: return FlushFails(f);
    default: break;
  }
  return Fails(kUnexpectedCall);
}

Effect GetRawRole(const Fault& f, const CallRecord& r) {
  switch (r.call) {
    case Call::kOpen: return Fails(VYPAK_FILE_ERROR);
    case Call::kSeek: return Fails(VYPAK_INVALID_PACKAGE);
    case Call::kRead: return ReadEffect(f, r, VYPAK_FILE_ERROR, VYPAK_INVALID_PACKAGE);
    default: return Fails(kUnexpectedCall);
  }
}

// The statuses the export may answer after the calls it made: that of the
// first faulted call it cannot do without, or success.
std::set<VyPakStatus> ExpectedStatuses(Role role, const Fault& f,
                                       const std::vector<CallRecord>& calls) {
  std::set<VyPakStatus> out;
  for (const CallRecord& r : calls) {
    if (!r.faulted) continue;
    const Effect e = role(f, r);
    if (e.ignored) continue;
    out.insert(e.status);
    out.insert(e.orStatuses.begin(), e.orStatuses.end());
    if (!e.mayCarryOn) return out;
  }
  out.insert(VYPAK_OK);
  return out;
}

std::vector<Fault> FaultsFor(Call call) {
  std::vector<Fault> out;
  for (IoResult reason : {IoResult::kAccessDenied, IoResult::kNoSpace, IoResult::kOther}) {
    out.push_back({0, FaultKind::kFail, reason, false});
  }
  if (call == Call::kRead || call == Call::kWrite) {
    out.push_back({0, FaultKind::kShort, IoResult::kOther, false});
    out.push_back({0, FaultKind::kZero, IoResult::kOther, false});
  }
  return out;
}

const char* KindName(const Fault& f) {
  switch (f.kind) {
    case FaultKind::kShort: return "short";
    case FaultKind::kZero: return "zero";
    case FaultKind::kFail: break;
  }
  switch (f.reason) {
    case IoResult::kAccessDenied: return "denied";
    case IoResult::kNoSpace: return "no space";
    default: return "other";
  }
}

// The packages the sweeps work on.
Package Small() { return {test::Text("abc"), {}}; }
Package Large() { return {test::Pattern(100000, 3), {{"sha", 3, test::Pattern(32, 9)}}}; }

// One export over one package: how to set it up, call it, and check its
// outcome.  `check` runs with the fault cleared and the allocator still
// counting, and must release whatever the call handed out.
struct Case {
  std::string name;
  Role role;
  std::function<void()> prepare;
  std::function<VyPakStatus()> call;
  std::function<void(VyPakStatus)> check;
  std::function<void()> cleanup;
};

struct Totals {
  int points = 0;
};

// The fault of the run under way lasts past the call it hits.
bool faultLasts = false;

// Runs `c` once with `fault` at the `nth` call of the export (0: none);
// returns the export's calls.
std::vector<CallRecord> RunOnce(const Case& c, Fault fault, int nth) {
  fake::Reset();
  fake::SetQuietBookkeeping(true);
  c.prepare();
  faultLasts = nth > 0 && fault.persistent;
  const int before = fake::CallCount();
  if (nth > 0) {
    fault.nth = before + nth;
    fake::InjectFault(fault);
  }
  alloc::Arm(0);
  const VyPakStatus status = c.call();
  const int handles = fake::OpenHandles();
  fake::ClearFault();
  const int afterCall = fake::CallCount();
  c.check(status);
  const long live = alloc::LiveBlocks();
  alloc::Disarm();

  std::vector<CallRecord> all = fake::CallRecords();
  std::vector<CallRecord> calls(all.begin() + before, all.begin() + afterCall);
  const std::string where = c.name + ", " + (nth ? KindName(fault) : "no fault") +
                            (fault.persistent ? (fault.onlyLikeFirst ? " for good, of its kind"
                                                                     : " for good")
                                              : " once") +
                            " at call " +
                            std::to_string(nth);
  if (nth > 0) {
    const std::set<VyPakStatus> expected = ExpectedStatuses(c.role, fault, calls);
    std::string list;
    for (VyPakStatus s : expected) list += std::to_string(s) + " ";
    EXPECT_TRUE(expected.count(status)) << where << ": got " << status << ", expected " << list;
  } else {
    EXPECT_EQ(status, VYPAK_OK) << where;
  }
  EXPECT_EQ(handles, 0) << where << ": handles left open";
  EXPECT_EQ(live, 0) << where << ": blocks left allocated";
  c.cleanup();
  return calls;
}

void Sweep(const Case& c, Totals& totals) {
  const std::vector<CallRecord> clean = RunOnce(c, {}, 0);
  // Once, for good, and for good on calls of its kind only (a device whose
  // flushes fail while its writes still land, say).
  for (int lasting : {0, 1, 2}) {
    const bool persistent = lasting > 0;
    for (size_t n = 1; n <= clean.size(); ++n) {
      for (Fault f : FaultsFor(clean[n - 1].call)) {
        f.persistent = persistent;
        f.onlyLikeFirst = lasting == 2;
        RunOnce(c, f, static_cast<int>(n));
        ++totals.points;
        if (::testing::Test::HasFailure()) return;  // one report per case is enough
      }
    }
    // Past the last call the fault never fires and the export succeeds.
    const std::vector<CallRecord> past =
        RunOnce(c, {0, FaultKind::kFail, IoResult::kOther, persistent},
                static_cast<int>(clean.size()) + 1);
    for (const CallRecord& r : past) EXPECT_FALSE(r.faulted) << c.name;
  }
}

void Report(const char* exportName, const Totals& totals) {
  std::printf("[ sweep    ] %s: %d I/O fault points\n", exportName, totals.points);
}

// State shared by the cases' steps.
struct World {
  Item* item = nullptr;  // the item the export works on
  Item* out = nullptr;   // the item the export hands out
  std::vector<FieldValue> before;
  Bytes buffer;
};
World w;

void ReleaseAll() {
  VyPakReleaseItem(w.item);
  VyPakReleaseItem(w.out);
  w = World{};
}

// An item opened from `stored` put at `path`.
Item* OpenStored(const Bytes& stored, const char* path) {
  fake::PutFile(path, stored);
  Item* item = nullptr;
  EXPECT_EQ(VyPakOpenItem(path, &item), VYPAK_OK);
  return item;
}

// An item for `p`, opened from its stored form at `path`.
Item* OpenPrepared(const Package& p, const char* path) { return OpenStored(p.Stored(), path); }

// The fields the package at `path` opens with; false when it does not open.
bool FieldsOnDisk(const char* path, std::vector<FieldValue>* fields) {
  Item* item = nullptr;
  if (VyPakOpenItem(path, &item) != VYPAK_OK) return false;
  *fields = sweep::Fields(item);
  VyPakReleaseItem(item);
  return true;
}

// Notes where the field area that saving w.item writes ends, for SaveRole.
void NoteSaveAreaEnd(size_t rawSize) {
  saveAreaEnd = 16 + rawSize;
  for (const FieldValue& v : w.before) saveAreaEnd += 73 + v.value.size();
}

// The item handed out must be null after a failure, and whole after success.
void CheckOutItem(VyPakStatus status, const Package& expected) {
  if (status != VYPAK_OK) {
    EXPECT_EQ(w.out, nullptr) << "item handed out by a failed call";
    if (w.out == kSentinelItem) w.out = nullptr;
    return;
  }
  ASSERT_NE(w.out, nullptr);
  bool ok = false;
  EXPECT_EQ(sweep::Fields(w.out, &ok), expected.fields);
  EXPECT_TRUE(ok);
  Bytes raw;
  EXPECT_TRUE(sweep::RawFile(w.out, &raw));
  EXPECT_EQ(raw, expected.raw);
  VyPakReleaseItem(w.out);
  w.out = nullptr;
}

struct Named {
  const char* name;
  Package package;
};

// A value whose rest, past what the first buffer of the field area holds,
// is larger than a buffer: that rest is read straight into the field.
Package LargeValue() { return {test::Text("raw"), {{"big", 0, test::Pattern(140000, 9)}}}; }

// A package whose last value ends in a copy and a trailer that would hold
// for a save's mark: as long as the header holds version 1, only bytes.
Package ForgedTail() {
  Package p = WithFields();
  const Bytes fake = test::Complemented(test::PlainField("origin.path", test::Text("/x"), 1));
  const uint64_t valueAt = p.Stored().size() + 73;
  const Bytes trailer = test::StoredTrailer(valueAt + fake.size(), fake, 0,
                                            static_cast<uint32_t>(p.raw.size()), 1, 0x80000007u);
  using test::operator+;
  p.fields.push_back({"zzzz", 3, test::Complemented(fake + trailer)});
  return p;
}

// Values that lie across the end of the field area's first read buffer.
Package ValuesAcrossTheBuffer() {
  return {test::Text("raw"),
          {{"a", 0, test::Pattern(30000, 1)},
           {"b", 0, test::Pattern(30000, 2)},
           {"c", 0, test::Pattern(30000, 3)}}};
}

std::vector<Named> AllPackages() {
  return {{"small", Small()},
          {"fields", WithFields()},
          {"100000-byte raw file", Large()},
          {"140000-byte value", LargeValue()},
          {"values across the read buffer", ValuesAcrossTheBuffer()},
          {"forged tail", ForgedTail()}};
}

TEST(IoSweep, IsVydepotFile) {
  Totals totals;
  for (const Named& n : AllPackages()) {
    const Package p = n.package;
    Sweep({std::string("IsVydepotFile, ") + n.name, CheckRole,
           [p] { fake::PutFile("pkg", p.Stored()); }, [] { return VyPakIsVydepotFile("pkg"); },
           [](VyPakStatus) {}, [] {}},
          totals);
  }
  Report("VyPakIsVydepotFile", totals);
}

TEST(IoSweep, OpenItem) {
  Totals totals;
  for (const Named& n : AllPackages()) {
    const Package p = n.package;
    Sweep({std::string("OpenItem, ") + n.name, OpenItemRole,
           [p] {
             fake::PutFile("pkg", p.Stored());
             w.out = kSentinelItem;
           },
           [] { return VyPakOpenItem("pkg", &w.out); },
           [p](VyPakStatus s) { CheckOutItem(s, p); }, ReleaseAll},
          totals);
  }
  Report("VyPakOpenItem", totals);
}

TEST(IoSweep, SaveItem) {
  Totals totals;
  for (const Named& n : AllPackages()) {
    const Package p = n.package;
    Sweep({std::string("SaveItem, ") + n.name, SaveRole,
           [p] {
             w.item = OpenPrepared(p, "pkg");
             // A changed value, a new field, and (for the package with
             // fields) a shorter area than before would be.
             const Bytes changed = test::Pattern(5, 11);
             VyPakSetItemValue(w.item, "a", 9, changed.data(), 5);
             VyPakSetItemValue(w.item, "new", 1, "value", 5);
             w.before = sweep::Fields(w.item);
             NoteSaveAreaEnd(p.raw.size());
           },
           [] { return VyPakSaveItem(w.item); },
           [p](VyPakStatus s) {
             EXPECT_EQ(sweep::Fields(w.item), w.before) << "item changed by the save";
             if (s != VYPAK_OK) {
               // A failed save leaves the committed fields and the same
               // bytes up to the package's end.  A disk that refuses the
               // writes that would put them back for good may keep what it
               // took of the new state instead: the new fields, never a mix.
               std::vector<FieldValue> fields;
               ASSERT_TRUE(FieldsOnDisk("pkg", &fields)) << "a failed save damaged it";
               const Bytes stored = p.Stored();
               const Bytes now = fake::GetFile("pkg");
               if (faultLasts) {
                 EXPECT_TRUE(fields == p.fields || fields == w.before) << "a mix of old and new";
               } else {
                 EXPECT_EQ(fields, p.fields) << "a failed save changed the fields";
                 EXPECT_TRUE(now.size() >= stored.size() &&
                             std::equal(stored.begin(), stored.end(), now.begin()))
                     << "a failed save changed the package's bytes";
               }
               EXPECT_EQ(VyPakSaveItem(w.item), VYPAK_OK) << "a later save fails";
             }
             Item* reopened = nullptr;
             ASSERT_EQ(VyPakOpenItem("pkg", &reopened), VYPAK_OK);
             EXPECT_EQ(sweep::Fields(reopened), w.before) << "saved fields do not read back";
             Bytes raw;
             EXPECT_TRUE(sweep::RawFile(reopened, &raw));
             EXPECT_EQ(raw, p.raw) << "the save touched the raw file";
             VyPakReleaseItem(reopened);
           },
           ReleaseAll},
          totals);
  }
  Report("VyPakSaveItem", totals);
}

// The package of `p` whose save of other fields was cut short: the copy of
// the committed field area, its trailer and the marked header reached the
// file, and half of the new field area landed in place.
Bytes CutShortSave(const Package& p) {
  const Bytes committed = p.Stored();
  Package changed = p;
  changed.fields.insert(changed.fields.begin(), {"0-new", 1, test::Pattern(700, 4)});
  const Bytes fresh = changed.Stored();
  const size_t fieldArea = 16 + p.raw.size();
  const size_t landed = fieldArea + (fresh.size() - fieldArea) / 2;
  test::CutSave cut;
  cut.committed = committed;
  cut.written = Bytes(fresh.begin(), fresh.begin() + static_cast<long>(landed));
  cut.copyFrom = 0;
  cut.copyLength = committed.size() - fieldArea;
  return test::CutSaveFile(cut);
}

// Opening a package whose save was cut short reads its trailer and its copy
// too: a failure there is a failed read, never the state in place.
TEST(IoSweep, OpenItemOfASaveCutShort) {
  Totals totals;
  // A raw file larger than the head the open reads at once, so that the
  // trailer and the copy take reads of their own.
  const Package p = Large();
  const Bytes stored = CutShortSave(p);
  Sweep({"OpenItem, a save cut short", OpenItemRole,
         [stored] {
           fake::PutFile("pkg", stored);
           w.out = kSentinelItem;
         },
         [] { return VyPakOpenItem("pkg", &w.out); },
         [p](VyPakStatus s) { CheckOutItem(s, p); }, ReleaseAll},
        totals);
  Report("VyPakOpenItem of a save cut short", totals);
}

// A save into a package whose last save was cut short writes the copy back
// first: every failure on that way too leaves the old fields or the new.
// A field added in the middle makes a copy of its own; one added last does
// not, and clears the mark first.
TEST(IoSweep, SaveItemAfterASaveCutShort) {
  Totals totals;
  const Package p = WithFields();
  for (const char* name : {"new", "zzz-last"}) {
  Sweep({std::string("SaveItem, after a save cut short, adding ") + name, SaveRole,
         [p, name] {
           w.item = OpenStored(CutShortSave(p), "pkg");
           EXPECT_EQ(sweep::Fields(w.item), p.fields) << "the copy is the committed state";
           VyPakSetItemValue(w.item, name, 1, "value", 5);
           w.before = sweep::Fields(w.item);
           NoteSaveAreaEnd(p.raw.size());
         },
         [] { return VyPakSaveItem(w.item); },
         [p](VyPakStatus s) {
           std::vector<FieldValue> fields;
           ASSERT_TRUE(FieldsOnDisk("pkg", &fields)) << "the save damaged it";
           if (s == VYPAK_OK) {
             EXPECT_EQ(fields, w.before);
           } else {
             EXPECT_TRUE(fields == p.fields || fields == w.before) << "a mix of old and new";
             EXPECT_EQ(VyPakSaveItem(w.item), VYPAK_OK) << "a later save fails";
           }
         },
         ReleaseAll},
        totals);
  }
  Report("VyPakSaveItem after a save cut short", totals);
}

// A save over a file that holds none of the item's committed state (a
// package of another raw size), and the first save of a package made over
// an older, longer file: no copy, and a failure leaves the file's bytes.
TEST(IoSweep, SaveItemOverOtherBytes) {
  Totals totals;
  const Package p = WithFields();
  const Package empty{{}, {}};
  const struct {
    const char* what;
    Package item;  // the package the item was opened from
    Bytes now;     // the file under the item when it saves
    bool ownPackage;
  } cases[] = {
      {"over another raw size's package", p,
       test::StoredPackage(test::Text("other raw bytes"), {{"x", 0, {1}}}), false},
      {"first save over an older, longer file", p,
       test::StoredPackage(p.raw) + Bytes(5000, 0x5A), true},
      // 16 bytes: no package by the rule of recognition, read for its header.
      {"first save of a package of an empty file", empty, test::StoredPackage({}), true},
  };
  for (const auto& c : cases) {
    const Bytes now = c.now;
    const Package p = c.item;
    const bool own = c.ownPackage;
    Sweep({std::string("SaveItem, ") + c.what, SaveRole,
           [p, now] {
             // A package of an empty file opens only once it holds a field:
             // the item is the one its creation hands out.
             if (p.raw.empty()) {
               fake::PutFile("src", {});
               EXPECT_EQ(VyPakCreateFile(&w.item, "src", "pkg"), VYPAK_OK);
             } else {
               w.item = OpenPrepared(p, "pkg");
             }
             VyPakSetItemValue(w.item, "new", 1, "value", 5);
             w.before = sweep::Fields(w.item);
             fake::PutFile("pkg", now);
             NoteSaveAreaEnd(p.raw.size());
           },
           [] { return VyPakSaveItem(w.item); },
           [now, own](VyPakStatus s) {
             const Bytes after = fake::GetFile("pkg");
             if (s != VYPAK_OK && !faultLasts) {
               // Its header and its length are as they were; bytes it wrote
               // past the old end of its own package are stale ones.
               EXPECT_EQ(Bytes(after.begin(), after.begin() + 16), Bytes(now.begin(), now.begin() + 16));
               if (own) EXPECT_EQ(after.size(), now.size());
             }
             if (s == VYPAK_OK) {
               std::vector<FieldValue> fields;
               ASSERT_TRUE(FieldsOnDisk("pkg", &fields));
               EXPECT_EQ(fields, w.before);
             }
           },
           ReleaseAll},
          totals);
  }
  Report("VyPakSaveItem over other bytes", totals);
}

TEST(IoSweep, CreateFile) {
  Totals totals;
  for (const Named& n : AllPackages()) {
    const Package p{n.package.raw, {}};
    Sweep({std::string("CreateFile, ") + n.name, CreateFileRole,
           [p] {
             fake::PutFile("src", p.raw);
             w.out = kSentinelItem;
           },
           [] { return VyPakCreateFile(&w.out, "src", "pkg"); },
           [p](VyPakStatus s) {
             EXPECT_EQ(fake::GetFile("src"), p.raw) << "source changed";
             if (s == VYPAK_OK) EXPECT_EQ(fake::GetFile("pkg"), p.Stored());
             CheckOutItem(s, p);
           },
           ReleaseAll},
          totals);
  }
  Report("VyPakCreateFile", totals);
}

TEST(IoSweep, CreateFileFromBuffer) {
  Totals totals;
  for (const Named& n : AllPackages()) {
    const Package p{n.package.raw, {}};
    Sweep({std::string("CreateFileFromBuffer, ") + n.name, CreateFromBufferRole,
           [p] {
             w.buffer = p.raw;
             w.out = kSentinelItem;
           },
           [] {
             return VyPakCreateFileFromBuffer(&w.out, w.buffer.data(),
                                              static_cast<uint32_t>(w.buffer.size()), "pkg");
           },
           [p](VyPakStatus s) {
             // Once the header is written the buffer is left complemented;
             // before that it is left as it was.
             const Bytes stored = p.Stored();
             const Bytes got = fake::Exists("pkg") ? fake::GetFile("pkg") : Bytes{};
             const bool headerWritten =
                 got.size() >= 16 && std::equal(stored.begin(), stored.begin() + 16, got.begin());
             EXPECT_EQ(w.buffer, headerWritten ? test::Complemented(p.raw) : p.raw);
             if (s == VYPAK_OK) EXPECT_EQ(fake::GetFile("pkg"), p.Stored());
             CheckOutItem(s, p);
           },
           ReleaseAll},
          totals);
  }
  Report("VyPakCreateFileFromBuffer", totals);
}

TEST(IoSweep, UnpackageItem) {
  Totals totals;
  for (const Named& n : AllPackages()) {
    const Package p = n.package;
    // The large case restores over a longer file, which is then cut.
    const bool over = p.raw.size() > 1000;
    Sweep({std::string("UnpackageItem, ") + n.name, UnpackageRole,
           [p, over] {
             w.item = OpenPrepared(p, "pkg");
             if (over) fake::PutFile("out", test::Pattern(p.raw.size() + 500, 2));
             w.before = sweep::Fields(w.item);
           },
           [] { return VyPakUnpackageItem(w.item, "out"); },
           [p](VyPakStatus s) {
             EXPECT_EQ(fake::GetFile("pkg"), p.Stored()) << "package changed";
             EXPECT_EQ(sweep::Fields(w.item), w.before) << "item changed";
             if (s == VYPAK_OK) EXPECT_EQ(fake::GetFile("out"), p.raw);
           },
           ReleaseAll},
          totals);
  }
  Report("VyPakUnpackageItem", totals);
}

TEST(IoSweep, GetRawFileHere) {
  Totals totals;
  for (const Named& n : AllPackages()) {
    const Package p = n.package;
    Sweep({std::string("GetRawFileHere, ") + n.name, GetRawRole,
           [p] {
             w.item = OpenPrepared(p, "pkg");
             w.buffer.assign(p.raw.size(), 0);
           },
           [] {
             uint32_t length = static_cast<uint32_t>(w.buffer.size());
             const VyPakStatus s = VyPakGetRawFileHere(w.item, w.buffer.data(), &length);
             EXPECT_EQ(length, w.buffer.size());
             return s;
           },
           [p](VyPakStatus s) {
             if (s == VYPAK_OK) EXPECT_EQ(w.buffer, p.raw);
           },
           ReleaseAll},
          totals);
  }
  Report("VyPakGetRawFileHere", totals);
}

// The exports that work on memory only make no file-layer call at all, so
// no file fault can reach them.
TEST(IoSweep, FieldExportsTouchNoFile) {
  fake::Reset();
  Item* item = OpenPrepared(WithFields(), "pkg");
  const int before = fake::CallCount();
  uint8_t header[16] = {};
  VyPakIsVydepotHeaderBuffer(header, sizeof header);
  EXPECT_EQ(VyPakSetItemValue(item, "k", 1, "v", 1), VYPAK_OK);
  uint8_t value[8];
  uint32_t length = sizeof value;
  EXPECT_EQ(VyPakQueryItemValue(item, "k", 1, value, &length), VYPAK_OK);
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  EXPECT_EQ(VyPakGetItemFieldInfo(item, &count, &info), VYPAK_OK);
  EXPECT_EQ(VyPakFreeItemFieldInfo(info), VYPAK_OK);
  EXPECT_EQ(VyPakReleaseItem(item), VYPAK_OK);
  EXPECT_EQ(fake::CallCount(), before);
}

}  // namespace
}  // namespace vypak
