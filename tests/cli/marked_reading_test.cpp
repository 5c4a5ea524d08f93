// The tool's readers over a package whose save was cut short, on the
// test-only file layer: the committed fields come from the save's copy, and
// a read that fails anywhere, in the trailer and the copy too, and also
// after reads that came back short, is a failed read ("cannot be read"),
// never a reason to take the bytes in place.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "format/layout.h"
#include "format/rollback.h"
#include "reading/package_access.h"
#include "reading/package_reader.h"
#include "reading/raw_stream.h"
#include "reading/salvage.h"
#include "test_support.h"

namespace vypak {
namespace {

using fake::Call;
using fake::CallRecord;
using test::Bytes;
using test::operator+;

constexpr uint32_t kMark = 0x8D2A4C17;

struct Entry {
  std::string name;
  int32_t type;
  Bytes value;
};

Bytes Area(const std::vector<Entry>& entries) {
  Bytes plain;
  for (const Entry& e : entries) plain = plain + test::PlainField(e.name, e.value, e.type);
  return test::Complemented(plain);
}

// What a save of `after` over a package whose committed fields are `before`
// leaves once its first flush is done and its writes in place are too: the
// marked header with the committed count, the new area in place, the copy
// of the bytes it wrote over past both ends, and the trailer.
Bytes CutShort(const Bytes& raw, const std::vector<Entry>& before,
               const std::vector<Entry>& after, uint64_t* copyOffset) {
  const Bytes old = Area(before);
  const Bytes now = Area(after);
  size_t from = 0;
  while (old[from] == now[from]) ++from;
  const size_t end = std::min(old.size(), now.size());
  const uint64_t area = kHeaderSize + raw.size();
  RollbackTrailer t;
  t.copyOffset = area + std::max(old.size(), now.size());
  t.copyLength = end - from;
  t.copyFrom = from;
  t.rawSize = static_cast<uint32_t>(raw.size());
  t.fieldCount = static_cast<uint32_t>(before.size());
  t.mark = kMark;
  const Bytes copy(old.begin() + static_cast<std::ptrdiff_t>(from),
                   old.begin() + static_cast<std::ptrdiff_t>(end));
  t.copyCrc = Crc32(copy.data(), copy.size());
  Bytes inPlace = old;
  inPlace.resize(t.copyOffset - area);
  std::copy(now.begin() + static_cast<std::ptrdiff_t>(from), now.end(),
            inPlace.begin() + static_cast<std::ptrdiff_t>(from));
  Bytes trailer(kTrailerSize);
  EncodeTrailer(t, trailer.data());
  *copyOffset = t.copyOffset;
  return test::Complemented(test::PlainHeader(t.rawSize, t.fieldCount, kPackageMagic, kMark)) +
         test::Complemented(raw) + inPlace + copy + trailer;
}

// One of the tool's readers, run on "p": how it ended, with what it gave
// (the fields it read, or the raw file) or, for a failed read, its words.
enum class Outcome { kWhole, kOpenFailed, kReadFailed, kOther };

struct Reader {
  const char* name;
  std::function<Outcome(std::string* what)> run;
  // The calls that are the reader's own reading of the package: a fault in
  // another (the destination of a salvage) is another test's matter.
  std::function<bool(const CallRecord&)> onPackage;
  bool readsFields;  // else it gives the raw file
};

bool AnyCall(const CallRecord&) { return true; }

std::string FieldsText(const cli::PackageContents& c) {
  std::string names;
  for (const cli::PackageField& f : c.fields) {
    names += f.name + "=" + std::string(f.value.begin(), f.value.end()) + ";";
  }
  return names;
}

std::vector<Reader> Readers() {
  return {
      {"the reader",
       [](std::string* what) {
         const cli::PackageReading r = cli::ReadPackage("p");
         switch (r.failure) {
           case cli::ReadFailure::kNone: *what = FieldsText(r.contents); return Outcome::kWhole;
           case cli::ReadFailure::kOpen: return Outcome::kOpenFailed;
           case cli::ReadFailure::kRead:
             *what = cli::ReadFailurePhrase("p", r);
             return Outcome::kReadFailed;
           case cli::ReadFailure::kMemory: break;
         }
         return Outcome::kOther;
       },
       AnyCall, true},
      {"the salvage",
       [](std::string* what) {
         fake::Remove("out");
         const cli::SalvageOutcome o = cli::SalvageRawFile("p", "out");
         switch (o.error) {
           case cli::SalvageError::kNone: {
             const Bytes out = fake::GetFile("out");
             *what = std::string(out.begin(), out.end());
             return Outcome::kWhole;
           }
           case cli::SalvageError::kOpenPackage: return Outcome::kOpenFailed;
           case cli::SalvageError::kReadPackage: return Outcome::kReadFailed;
           default: return Outcome::kOther;
         }
       },
       [](const CallRecord& r) { return r.mode == OpenMode::kReadSequential; }, false},
      {"the raw stream",
       [](std::string* what) {
         what->clear();
         const auto sink = [&](const uint8_t* data, size_t n) {
           what->append(data, data + n);
           return true;
         };
         const cli::RawStreamOutcome o = cli::StreamRawFile("p", sink);
         switch (o.error) {
           case cli::RawStreamError::kNone: return Outcome::kWhole;
           case cli::RawStreamError::kOpen: return Outcome::kOpenFailed;
           case cli::RawStreamError::kRead: return Outcome::kReadFailed;
           default: return Outcome::kOther;
         }
       },
       AnyCall, false},
  };
}

// Failures a reader passes over: a lock refused (a file system without
// locks) and, for the salvage, a file identity that cannot be asked for.
bool PassedOver(Call call) { return call == Call::kLock || call == Call::kIdentity; }

TEST(MarkedReading, AFailedReadAnywhereIsAFailedRead) {
  // Past the head that the first read takes, so that the trailer, the copy
  // and the field area each take reads of their own.
  const Bytes raw = test::Pattern(70000);
  const std::vector<Entry> before = {{"a", 7, test::Text("first value")},
                                     {"t", 1, test::Text("hi")}};
  const std::vector<Entry> after = {{"a", 7, test::Text("first VALUE!")},
                                    {"t", 1, test::Text("ho")}};
  uint64_t copyOffset = 0;
  const Bytes package = CutShort(raw, before, after, &copyOffset);
  const std::string committed = "a=first value;t=hi;";
  const std::string rawText(raw.begin(), raw.end());

  for (const Reader& reader : Readers()) {
    for (const uint32_t chunk : {0u, 7u}) {
      SCOPED_TRACE(std::string(reader.name) + ", reads of at most " + std::to_string(chunk));
      fake::Reset();
      fake::SetReadChunk(chunk);
      fake::PutFile("p", package);
      std::string what;
      ASSERT_EQ(reader.run(&what), Outcome::kWhole);
      EXPECT_EQ(what, reader.readsFields ? committed : rawText);
      const std::vector<CallRecord> log = fake::CallRecords();
      // The calls to fail: every call of the package or, with reads of a
      // few bytes (thousands for the raw file), those from the copy on.
      std::vector<int> calls;
      int atCopy = 0;
      for (size_t i = 0; i < log.size(); ++i) {
        if (!reader.onPackage(log[i])) continue;
        const bool pastCopy = log[i].position >= copyOffset;
        if (chunk == 0 || pastCopy) calls.push_back(static_cast<int>(i + 1));
        if (pastCopy && log[i].call == Call::kRead) ++atCopy;
      }
      ASSERT_GE(atCopy, 2) << "the copy and the trailer are read";

      for (const int n : calls) {
        for (const bool persistent : {false, true}) {
          // The call whose failure the reader meets first.
          int first = n;
          while (PassedOver(log[first - 1].call) && persistent &&
                 first < static_cast<int>(log.size())) {
            ++first;
          }
          if (!reader.onPackage(log[first - 1])) continue;
          SCOPED_TRACE("call " + std::to_string(n) + (persistent ? " and after" : ""));
          fake::Reset();
          fake::SetReadChunk(chunk);
          fake::PutFile("p", package);
          fake::InjectFault({n, fake::FaultKind::kFail, IoResult::kOther, persistent});
          const Outcome outcome = reader.run(&what);
          if (PassedOver(log[first - 1].call)) {
            EXPECT_EQ(outcome, Outcome::kWhole);
          } else if (log[first - 1].call == Call::kOpen) {
            EXPECT_EQ(outcome, Outcome::kOpenFailed);
          } else {
            EXPECT_EQ(outcome, Outcome::kReadFailed);
            if (outcome == Outcome::kReadFailed && reader.readsFields) {
              EXPECT_EQ(what, "p: cannot be read: the system reported an error");
            }
          }
          EXPECT_EQ(fake::OpenHandles(), 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vypak

namespace vypak {
namespace {

// A trailer that does not hold, for each of its checks, sends the tool's
// reader to the bytes in place, as the library's open; one that holds, to
// the copy.
TEST(MarkedReading, OnlyATrailerThatHoldsSendsTheReaderToTheCopy) {
  const Bytes raw = test::Text("raw");
  const std::vector<Entry> before = {{"a", 1, test::Text("old")}};
  const std::vector<Entry> after = {{"a", 1, test::Text("new")}};
  uint64_t copyOffset = 0;
  const Bytes package = CutShort(raw, before, after, &copyOffset);
  const size_t trailer = package.size() - kTrailerSize;
  const struct {
    const char* what;
    size_t flip;  // a stored byte changed, or 0 for none
    const char* fields;
  } cases[] = {
      {"the trailer holds", 0, "a=old;"},
      {"its check fails", trailer + 40, "a=new;"},
      {"its magic is wrong", trailer + 44, "a=new;"},
      {"another save's mark", trailer + 32, "a=new;"},
      {"the copy's CRC fails", copyOffset, "a=new;"},
  };
  for (const auto& c : cases) {
    Bytes bytes = package;
    if (c.flip != 0) bytes[c.flip] ^= 0x01;
    const cli::PackageContents contents = cli::ParseStoredPackage(bytes.data(), bytes.size());
    EXPECT_TRUE(contents.Whole()) << c.what;
    EXPECT_EQ(FieldsText(contents), c.fields) << c.what;
  }
}

}  // namespace
}  // namespace vypak
