#include "fake_file_system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace vypak::fake {
namespace {

bool quietBookkeeping = false;

// The allocator of every container of the fake.  A block remembers whether
// it came from the global allocator or, in quiet mode, from malloc, so that
// either kind is given back the way it was taken.
template <typename T>
struct BookAlloc {
  using value_type = T;
  static constexpr size_t kPrefix = 16;  // keeps the block 16-byte aligned

  BookAlloc() = default;
  template <typename U>
  BookAlloc(const BookAlloc<U>&) {}

  // The flag is read once, so the source of the block and the tag in its first byte agree. Ten
  // chars take 26 bytes, and the caller gets the address 16 bytes in.
  T* allocate(size_t n) {
    const bool quiet = quietBookkeeping;
    const size_t bytes = n * sizeof(T) + kPrefix;
    auto* raw = static_cast<unsigned char*>(quiet ? std::malloc(bytes) : ::operator new(bytes));
    if (raw == nullptr) throw std::bad_alloc();
    raw[0] = quiet ? 1 : 0;
    return reinterpret_cast<T*>(raw + kPrefix);
  }
  // Goes by the block's own tag and not by the present mode, since the mode may have changed
  // between taking and freeing.
  void deallocate(T* p, size_t) {
    unsigned char* raw = reinterpret_cast<unsigned char*>(p) - kPrefix;
    if (raw[0]) {
      std::free(raw);
    } else {
      ::operator delete(raw);
    }
  }
  // Any instance can free another's blocks because the tag travels with the block, so all compare
  // equal and containers may hand storage to each other.
  friend bool operator==(const BookAlloc&, const BookAlloc&) { return true; }
};

template <typename K, typename V>
using Map = std::map<K, V, std::less<K>, BookAlloc<std::pair<const K, V>>>;
using Name = std::basic_string<char, std::char_traits<char>, BookAlloc<char>>;
using Data = std::vector<uint8_t, BookAlloc<uint8_t>>;

// The content of a file apart from its names. Several names and open handles may share one, and it
// lives until the last of them lets go.
struct Inode {
  Data data;
  bool readOnly = false;
  uint64_t index = 0;
};

// One open handle with a position of its own, so two handles on the same file move independently
// but see each other's writes.
struct OpenFile {
  std::shared_ptr<Inode> inode;
  uint64_t position = 0;
  bool canRead = false;
  bool canWrite = false;
  OpenMode mode = OpenMode::kCheck;
};

struct State {
  Map<Name, std::shared_ptr<Inode>> names;
  Map<intptr_t, OpenFile> handles;
  intptr_t nextHandle = 100;
  uint64_t nextIndex = 1;
  uint32_t readChunk = 0;
  Fault fault;
  Call faultCall = Call::kOpen;  // the kind of call the fault hit first
  Fault second;                  // a fault of its own at a later call, once
  bool secondActive = false;
  Fault hit;                     // the fault that hit the last call
  bool faultActive = false;
  bool faulted = false;
  int calls = 0;
  std::vector<Call, BookAlloc<Call>> log;
  std::vector<CallRecord, BookAlloc<CallRecord>> records;
};

State& S() {
  static State state;
  return state;
}

// Counts the call, records it, and tells whether the injected fault hits it.
bool Hit(Call call, const OpenFile* file = nullptr, OpenMode mode = OpenMode::kCheck,
         uint32_t asked = 0) {
  State& s = S();
  ++s.calls;
  s.log.push_back(call);
  CallRecord record;
  record.call = call;
  record.mode = file ? file->mode : mode;
  record.position = file ? file->position : 0;
  record.fileSize = file ? file->inode->data.size() : 0;
  record.asked = asked;
  bool hit = false;
  if (s.faultActive &&
      (s.calls == s.fault.nth ||
       (s.fault.persistent && s.calls > s.fault.nth &&
        (!s.fault.onlyLikeFirst || call == s.faultCall)))) {
    if (s.calls == s.fault.nth) s.faultCall = call;
    s.faulted = true;
    s.hit = s.fault;
    hit = true;
  } else if (s.faultActive && s.secondActive && s.calls == s.second.nth) {
    s.faulted = true;
    s.hit = s.second;
    hit = true;
  }
  record.faulted = hit;
  s.records.push_back(record);
  return hit;
}

// A call that moves no bytes, hit by a fault: only a failing one ends it
// (a short or empty transfer means nothing to a seek or a flush).
bool Fails(Call call, const OpenFile* file = nullptr) {
  return Hit(call, file) && S().hit.kind == FaultKind::kFail;
}

// Notes the bytes the last recorded read or write moved.
void Moved(uint32_t n) { S().records.back().moved = n; }

// Methods call this before Hit, so using a closed file throws at once and leaves no record. The
// reference stays good until that handle is closed.
OpenFile& Handle(intptr_t h) {
  auto it = S().handles.find(h);
  if (it == S().handles.end()) throw std::logic_error("call on a closed fake file");
  return it->second;
}

// A shortened count for a kShort fault: at least one byte less.
uint32_t Shortened(uint32_t n) { return n > 1 ? n / 2 : 0; }

// Counts a read or write of `*size` bytes and applies the fault that hits
// it: true when the call ends at once with `*ended`, else `*size` is what it
// may move (shortened by a kShort fault).
bool BeginTransfer(Call call, const OpenFile& f, uint32_t* size, IoResult* ended) {
  if (!Hit(call, &f, f.mode, *size)) return false;
  switch (S().hit.kind) {
    case FaultKind::kFail: *ended = S().hit.reason; return true;
    case FaultKind::kShort: *size = Shortened(*size); return false;
    case FaultKind::kZero: *ended = IoResult::kOk; return true;
  }
  return false;
}

}  // namespace

void Reset() {
  // Blocks taken in either mode are freed correctly here, because each carries its own tag.
  S() = State{};
  quietBookkeeping = false;
}

void PutFile(const std::string& path, const Bytes& content) {
  // An existing file keeps its inode, so its index, its read-only mark, its other names and open
  // handles all stay and see the new content.
  auto& inode = S().names[Name(path.begin(), path.end())];
  if (!inode) {
    inode = std::allocate_shared<Inode>(BookAlloc<Inode>());
    inode->index = S().nextIndex++;
  }
  inode->data.assign(content.begin(), content.end());
}

bool Exists(const std::string& path) {
  return S().names.count(Name(path.begin(), path.end())) != 0;
}

Bytes GetFile(const std::string& path) {
  auto it = S().names.find(Name(path.begin(), path.end()));
  if (it == S().names.end()) throw std::logic_error("no fake file " + path);
  return Bytes(it->second->data.begin(), it->second->data.end());
}

// Only the name goes; handles still open on the file keep its data alive through their shared
// inode.
void Remove(const std::string& path) { S().names.erase(Name(path.begin(), path.end())); }

void SetReadOnly(const std::string& path, bool readOnly) {
  S().names.at(Name(path.begin(), path.end()))->readOnly = readOnly;
}

void Link(const std::string& path, const std::string& alias) {
  // Both names share one inode, so a write through one shows through the other and Identity gives
  // the same index. A missing `path` makes at() throw.
  S().names[Name(alias.begin(), alias.end())] = S().names.at(Name(path.begin(), path.end()));
}

void SetReadChunk(uint32_t bytes) { S().readChunk = bytes; }

void InjectFault(const Fault& fault) {
  S().fault = fault;
  S().faultActive = true;
  S().secondActive = false;
}

void InjectFaults(const Fault& first, const Fault& second) {
  InjectFault(first);
  S().second = second;
  S().secondActive = true;
}

void ClearFault() {
  S().faultActive = false;
  S().secondActive = false;
}

int OpenHandles() { return static_cast<int>(S().handles.size()); }
int CallCount() { return S().calls; }
std::vector<Call> CallLog() { return std::vector<Call>(S().log.begin(), S().log.end()); }

template <typename Log>
static int NumberIn(const Log& log, Call call, int occurrence) {
  // In the log open, read, seek, read, the second read gives 4.
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == call && --occurrence == 0) return static_cast<int>(i + 1);
  }
  return 0;  // no such call: a fault at 0 hits nothing, so the test sees it
}

int NumberOf(const std::vector<Call>& log, Call call, int occurrence) {
  return NumberIn(log, call, occurrence);
}
int NumberOf(Call call, int occurrence) { return NumberIn(S().log, call, occurrence); }

long CountOf(Call call) { return std::count(S().log.begin(), S().log.end(), call); }

std::vector<CallRecord> CallRecords() {
  // The copy uses the ordinary allocator, even in quiet mode, so it counts as the test's own
  // allocation.
  return std::vector<CallRecord>(S().records.begin(), S().records.end());
}

void SetQuietBookkeeping(bool quiet) { quietBookkeeping = quiet; }

}  // namespace vypak::fake

namespace vypak {

using namespace fake;

IoResult File::Open(const char* path, OpenMode mode) {
  State& s = S();
  const Name name(path);
  auto found = s.names.find(name);
  const bool hit = Hit(Call::kOpen, nullptr, mode);
  if (found != s.names.end()) s.records.back().fileSize = found->second->data.size();
  if (hit) return s.hit.reason;
  auto it = s.names.find(name);
  const bool writes = mode == OpenMode::kUpdate || mode == OpenMode::kCreate;
  created_ = false;
  if (it == s.names.end()) {
    if (mode != OpenMode::kCreate) return IoResult::kOther;
    created_ = true;
    auto inode = std::allocate_shared<Inode>(BookAlloc<Inode>());
    inode->index = s.nextIndex++;
    it = s.names.emplace(name, std::move(inode)).first;
  }
  if (writes && it->second->readOnly) return IoResult::kAccessDenied;
  OpenFile file;
  file.inode = it->second;
  file.canRead = mode != OpenMode::kCreate;
  file.canWrite = writes;
  file.mode = mode;
  handle_ = s.nextHandle++;
  s.handles[handle_] = file;
  return IoResult::kOk;
}

IoResult File::Read(void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  OpenFile& f = Handle(handle_);
  uint32_t want = size;
  IoResult ended = IoResult::kOk;
  if (BeginTransfer(Call::kRead, f, &want, &ended)) return ended;
  if (!f.canRead) return IoResult::kAccessDenied;
  // The chunk limit applies after a short fault: 100 bytes asked, cut to 50 by the fault and with
  // a chunk of 16, deliver at most 16.
  if (S().readChunk) want = std::min(want, S().readChunk);
  const Data& data = f.inode->data;
  // At or past the end a read succeeds with `*got` at 0. Testing this first also keeps the
  // subtraction below from wrapping.
  if (f.position >= data.size()) return IoResult::kOk;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(want, data.size() - f.position));
  std::memcpy(buffer, data.data() + f.position, n);
  f.position += n;
  *got = n;
  Moved(n);
  return IoResult::kOk;
}

IoResult File::Write(const void* buffer, uint32_t size, uint32_t* written) {
  *written = 0;
  OpenFile& f = Handle(handle_);
  uint32_t n = size;
  IoResult ended = IoResult::kOk;
  if (BeginTransfer(Call::kWrite, f, &n, &ended)) return ended;
  if (!f.canWrite) return IoResult::kAccessDenied;
  Data& data = f.inode->data;
  // Writing 3 bytes at position 10 of a 4-byte file grows it to 13, with zeros in bytes 4 to 9.
  if (data.size() < f.position + n) data.resize(f.position + n);
  if (n) std::memcpy(data.data() + f.position, buffer, n);
  f.position += n;
  *written = n;
  Moved(n);
  return IoResult::kOk;
}

IoResult File::Seek(int64_t offset, SeekOrigin origin) {
  OpenFile& f = Handle(handle_);
  if (Fails(Call::kSeek, &f)) return S().hit.reason;
  const int64_t base = origin == SeekOrigin::kBegin ? 0 : static_cast<int64_t>(f.position);
  if (base + offset < 0) return IoResult::kOther;
  f.position = static_cast<uint64_t>(base + offset);
  return IoResult::kOk;
}

IoResult File::Size(uint64_t* size) {
  OpenFile& f = Handle(handle_);
  if (Fails(Call::kSize, &f)) return S().hit.reason;
  *size = f.inode->data.size();
  return IoResult::kOk;
}

IoResult File::Truncate(uint64_t size) {
  OpenFile& f = Handle(handle_);
  if (Fails(Call::kTruncate, &f)) return S().hit.reason;
  if (!f.canWrite) return IoResult::kAccessDenied;
  f.inode->data.resize(size);
  return IoResult::kOk;
}

IoResult File::Identity(FileIdentity* identity) {
  OpenFile& f = Handle(handle_);
  if (Fails(Call::kIdentity, &f)) return S().hit.reason;
  identity->device = 1;
  identity->index = f.inode->index;
  return IoResult::kOk;
}

IoResult File::Flush() {
  OpenFile& f = Handle(handle_);
  if (Fails(Call::kFlush, &f)) return S().hit.reason;
  return IoResult::kOk;
}

// Does nothing and is not counted, so it shifts no fault number.
void File::StartWriteback(uint64_t, uint64_t) {}

IoResult File::Lock(LockKind, uint64_t) {
  OpenFile& f = Handle(handle_);
  if (Fails(Call::kLock, &f)) return S().hit.reason;
  return IoResult::kOk;
}

// A failure that says access denied stands for another holder that kept
// the lock for the whole wait; any other for a file system without locks.
LockWait File::LockWithin(LockKind, uint64_t, uint32_t) {
  OpenFile& f = Handle(handle_);
  if (Fails(Call::kLock, &f)) {
    return S().hit.reason == IoResult::kAccessDenied ? LockWait::kHeld : LockWait::kNoLocks;
  }
  return LockWait::kLocked;
}

LockWait File::LockAhead(uint64_t offset, uint64_t, uint32_t waitMs) {
  return LockWithin(LockKind::kExclusive, offset, waitMs);
}

// Not a call of its own in the log: it follows a lock.
void File::Unlock(uint64_t) {}

IoResult File::FlushFolderOf(const char*) {
  if (Fails(Call::kFolderFlush)) return S().hit.reason;
  return IoResult::kOk;
}

void File::Close() {
  // Closing twice does no harm. A close is not recorded, and no fault can hit it.
  if (handle_ == kClosed) return;
  S().handles.erase(handle_);
  handle_ = kClosed;
}

}  // namespace vypak
