// Streaming a package's raw file over the test file layer: the bytes come
// back whole and in order in bounded pieces, and nothing reaches the sink
// from a package whose raw file area is short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_file_system.h"
#include "reading/raw_stream.h"
#include "test_support.h"
#include "vypak.h"

namespace vypak {
namespace {

using cli::kRawStreamPiece;
using cli::RawStreamError;
using cli::RawStreamOutcome;
using cli::StreamRawFile;
using fake::Call;
using test::Bytes;

// Drives StreamRawFile over the fake file system and records what its sink receives. Stream runs
// one transfer and gathers the outcome, the joined bytes, the number of pieces and the largest
// piece; PackageOf and Cut prepare whole and shortened packages. The tests compare these records
// with expected results, stop the sink early, and repeat a transfer with each of its file calls
// failing in turn. The fixture starts each test from an empty fake and checks at the end that no
// handle is left open.
struct Streamed {
  RawStreamOutcome outcome;
  Bytes bytes;
  size_t pieces = 0;
  size_t largest = 0;
};

// The sink counts a piece before deciding, so the piece on which it stops is recorded too. With
// stopAfter 2 the first call returns true (1 < 2) and the second false.
Streamed Stream(const char* path, size_t stopAfter = SIZE_MAX) {
  Streamed s;
  s.outcome = StreamRawFile(path, [&](const uint8_t* data, size_t size) {
    s.bytes.insert(s.bytes.end(), data, data + size);
    s.largest = std::max(s.largest, size);
    return ++s.pieces < stopAfter;
  });
  return s;
}

// A package of `size` raw bytes made by the library in the fake file system.
Bytes PackageOf(const Bytes& raw) {
  // Wipes the whole fake file system, so files that a test needs must be put in place after this
  // call.
  fake::Reset();
  fake::PutFile("source", raw);
  Item* item = nullptr;
  EXPECT_EQ(VyPakCreateFile(&item, "source", "made"), VYPAK_OK);
  VyPakReleaseItem(item);
  return fake::GetFile("made");
}

// The size must not exceed the package's own, since resize would then pad it with zeros instead of
// cutting it.
Bytes Cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

class RawStream : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { EXPECT_EQ(fake::OpenHandles(), 0); }
};

TEST_F(RawStream, Table) {
  // Three full pieces and 5 bytes, so that the transfer must also deliver a last piece that is not
  // full.
  const Bytes big = test::Pattern(3 * kRawStreamPiece + 5);
  const Bytes bigPackage = PackageOf(big);
  struct Case {
    const char* name;
    Bytes package;
    RawStreamError error;
    Bytes raw;          // what the sink receives
    uint32_t rawSize;   // from the header
    uint64_t available;
  };
  // The header takes 16 bytes, so the example cut to 18 has 2 of its 3 raw bytes. The big package
  // is cut after a whole piece of raw data, yet its sink must receive nothing: the size has to be
  // checked before the first piece is passed on.
  const Case cases[] = {
      {"worked example", test::Fixture("example94"), RawStreamError::kNone, test::Text("abc"), 3, 0},
      {"the header alone, which no reader takes for a package", test::Fixture("empty16"),
       RawStreamError::kNoHeader, {}, 0, 0},
      {"fields after the raw file", test::Fixture("stale_tail"), RawStreamError::kNone,
       test::Text("r"), 1, 0},
      {"several pieces", bigPackage, RawStreamError::kNone, big,
       static_cast<uint32_t>(big.size()), 0},
      {"cut in the raw file", Cut(test::Fixture("example94"), 18), RawStreamError::kRawFileCut, {},
       3, 2},
      {"cut in a big raw file", Cut(bigPackage, 16 + kRawStreamPiece), RawStreamError::kRawFileCut,
       {}, static_cast<uint32_t>(big.size()), kRawStreamPiece},
      {"cut in the header", Cut(test::Fixture("example94"), 12), RawStreamError::kNoHeader, {}, 0,
       0},
      {"plain text", test::Text("hello, world, not a package"), RawStreamError::kNoHeader, {}, 0, 0},
      {"empty file", {}, RawStreamError::kNoHeader, {}, 0, 0},
  };
  for (const uint32_t chunk : {0u, 1u, 7u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", reads of at most " + std::to_string(chunk));
      if (chunk == 1 && c.package.size() > 100000) continue;  // slow, and no different
      // The cases hold their packages as copies, so they outlive this reset.
      fake::Reset();
      fake::SetReadChunk(chunk);
      fake::PutFile("p", c.package);
      const Streamed s = Stream("p");
      EXPECT_EQ(s.outcome.error, c.error);
      EXPECT_EQ(s.outcome.rawSize, c.rawSize);
      EXPECT_EQ(s.outcome.available, c.available);
      EXPECT_EQ(s.bytes, c.raw);
      EXPECT_LE(s.largest, kRawStreamPiece);
      EXPECT_EQ(fake::GetFile("p"), c.package) << "the package is only read";
    }
  }
}

TEST_F(RawStream, AMissingPackageCannotBeOpened) {
  const Streamed s = Stream("missing");
  EXPECT_EQ(s.outcome.error, RawStreamError::kOpen);
  EXPECT_EQ(s.pieces, 0u);
}

TEST_F(RawStream, TheSinkCanStopIt) {
  // PackageOf runs first, as an argument, so its reset comes before "p" is stored.
  fake::PutFile("p", PackageOf(test::Pattern(3 * kRawStreamPiece)));
  const Streamed s = Stream("p", 2);
  EXPECT_EQ(s.outcome.error, RawStreamError::kStopped);
  EXPECT_EQ(s.pieces, 2u);
}

TEST_F(RawStream, AFailedCallEndsItWithTheFileClosed) {
  const Bytes package = PackageOf(test::Pattern(2 * kRawStreamPiece + 1));
  fake::Reset();
  fake::PutFile("p", package);
  // A clean run first, to learn how many file calls a transfer makes. The loop then fails each of
  // them, once alone and once with every later call failing too.
  ASSERT_EQ(Stream("p").outcome.error, RawStreamError::kNone);
  const int calls = fake::CallCount();
  for (int nth = 1; nth <= calls; ++nth) {
    for (const bool persistent : {false, true}) {
      SCOPED_TRACE("call " + std::to_string(nth) + (persistent ? ", persistent" : ""));
      fake::Reset();
      fake::PutFile("p", package);
      fake::InjectFault({nth, fake::FaultKind::kFail, IoResult::kOther, persistent});
      const Streamed s = Stream("p");
      // Call numbers start at 1 and the log at 0. Only a failed open gives kOpen; a failure in any
      // other logged call must come out as kRead.
      const Call call = fake::CallLog()[nth - 1];
      EXPECT_EQ(s.outcome.error, call == Call::kOpen ? RawStreamError::kOpen : RawStreamError::kRead);
      // Bytes delivered before the failure may stay with the sink, but a failed transfer must
      // never have handed over the whole raw file.
      EXPECT_LT(s.bytes.size(), 2 * kRawStreamPiece + 1);
      EXPECT_EQ(fake::OpenHandles(), 0);
    }
  }
}

}  // namespace
}  // namespace vypak
