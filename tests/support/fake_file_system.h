// A test-only file layer: files live in memory, every call is counted, and
// any call can be made to fail on demand.  Linked into a test program in
// place of the real file layer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"

namespace vypak::fake {

using Bytes = std::vector<uint8_t>;

enum class Call : uint8_t {
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kSize,
  kTruncate,
  kIdentity,
  kFlush,
  kLock,
  kFolderFlush,
};

// How an injected fault shows.
enum class FaultKind : uint8_t {
  kFail,       // the call fails with `reason`
  kShort,      // a read or write moves fewer bytes than asked (at least one
               // less, never below 0) and reports success
  kZero,       // a read or write moves no byte and reports success
};

struct Fault {
  int nth = 0;  // 1-based count of file-layer calls (any kind) from Reset
  FaultKind kind = FaultKind::kFail;
  vypak::IoResult reason = vypak::IoResult::kOther;
  bool persistent = false;  // every later call fails too
  // With `persistent`, only the later calls of this kind fail (a device
  // whose flushes, say, fail for good while its writes still land).
  bool onlyLikeFirst = false;
};

// Empties the file system, the counters and the fault.
void Reset();

void PutFile(const std::string& path, const Bytes& content);
bool Exists(const std::string& path);
Bytes GetFile(const std::string& path);
void Remove(const std::string& path);
// A read-only file refuses the update and create modes for access.
void SetReadOnly(const std::string& path, bool readOnly);
// Makes `alias` another name (a hard link) of the existing `path`.
void Link(const std::string& path, const std::string& alias);
// Each read delivers at most this many bytes (0: no limit).
void SetReadChunk(uint32_t bytes);

void InjectFault(const Fault& fault);
// `first`, and `second` once at its own call: a failure while the first
// one's effects are undone.
void InjectFaults(const Fault& first, const Fault& second);
// Removes the injected fault; later calls succeed.
void ClearFault();

int OpenHandles();
int CallCount();
std::vector<Call> CallLog();
// The 1-based number, counted over calls of every kind, of the
// `occurrence`-th call of kind `call` in `log`, as a Fault's `nth`; 0 when
// there is none (a fault at 0 hits no call).
int NumberOf(const std::vector<Call>& log, Call call, int occurrence);
// The same over the calls made since Reset.
int NumberOf(Call call, int occurrence);
// The number of calls of kind `call` made since Reset.
long CountOf(Call call);

// One file-layer call as it happened, for sweeps that derive the expected
// outcome from what each call did.
struct CallRecord {
  Call call = Call::kOpen;
  vypak::OpenMode mode = vypak::OpenMode::kCheck;  // of the open, or of the handle used
  uint64_t position = 0;  // the handle's position before the call (0 for an open)
  uint64_t fileSize = 0;  // the file's size before the call (0 for an open of a missing file)
  uint32_t asked = 0;     // bytes asked of a read or write
  uint32_t moved = 0;     // bytes the read or write moved
  bool faulted = false;   // the injected fault hit this call
};
// Every call since Reset, in order.
std::vector<CallRecord> CallRecords();

// From now until Reset, the fake's own bookkeeping (files, handles, logs)
// stays off the global allocator, so that allocation counts and injected
// allocation faults (alloc_hooks.h) see only the code under test.
void SetQuietBookkeeping(bool quiet);

}  // namespace vypak::fake
