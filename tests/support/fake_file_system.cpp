#include "fake_file_system.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vypak::fake {
namespace {

struct Inode {
  Bytes data;
  bool readOnly = false;
  uint64_t index = 0;
};

struct OpenFile {
  std::shared_ptr<Inode> inode;
  uint64_t position = 0;
  bool canRead = false;
  bool canWrite = false;
};

struct State {
  std::map<std::string, std::shared_ptr<Inode>> names;
  std::map<intptr_t, OpenFile> handles;
  intptr_t nextHandle = 100;
  uint64_t nextIndex = 1;
  uint32_t readChunk = 0;
  Fault fault;
  bool faultActive = false;
  bool faulted = false;
  int calls = 0;
  std::vector<Call> log;
};

State& S() {
  static State state;
  return state;
}

// Counts the call and tells whether the injected fault hits it.
bool Hit(Call call) {
  State& s = S();
  ++s.calls;
  s.log.push_back(call);
  if (!s.faultActive) return false;
  if (s.calls == s.fault.nth || (s.fault.persistent && s.calls > s.fault.nth)) {
    s.faulted = true;
    return true;
  }
  return false;
}

OpenFile& Handle(intptr_t h) {
  auto it = S().handles.find(h);
  if (it == S().handles.end()) throw std::logic_error("call on a closed fake file");
  return it->second;
}

// A shortened count for a kShort fault: at least one byte less.
uint32_t Shortened(uint32_t n) { return n > 1 ? n / 2 : 0; }

}  // namespace

void Reset() { S() = State{}; }

void PutFile(const std::string& path, const Bytes& content) {
  auto& inode = S().names[path];
  if (!inode) {
    inode = std::make_shared<Inode>();
    inode->index = S().nextIndex++;
  }
  inode->data = content;
}

bool Exists(const std::string& path) { return S().names.count(path) != 0; }

Bytes GetFile(const std::string& path) {
  auto it = S().names.find(path);
  if (it == S().names.end()) throw std::logic_error("no fake file " + path);
  return it->second->data;
}

void Remove(const std::string& path) { S().names.erase(path); }

void SetReadOnly(const std::string& path, bool readOnly) { S().names.at(path)->readOnly = readOnly; }

void Link(const std::string& path, const std::string& alias) { S().names[alias] = S().names.at(path); }

void SetReadChunk(uint32_t bytes) { S().readChunk = bytes; }

void InjectFault(const Fault& fault) {
  S().fault = fault;
  S().faultActive = true;
}

int OpenHandles() { return static_cast<int>(S().handles.size()); }
int CallCount() { return S().calls; }
std::vector<Call> CallLog() { return S().log; }

}  // namespace vypak::fake

namespace vypak {

using namespace fake;

IoResult File::Open(const char* path, OpenMode mode) {
  State& s = S();
  const bool hit = Hit(Call::kOpen);
  if (hit) return s.fault.reason;
  auto it = s.names.find(path);
  const bool writes = mode == OpenMode::kUpdate || mode == OpenMode::kCreate;
  if (it == s.names.end()) {
    if (mode != OpenMode::kCreate) return IoResult::kOther;
    PutFile(path, {});
    it = s.names.find(path);
  }
  if (writes && it->second->readOnly) return IoResult::kAccessDenied;
  OpenFile file;
  file.inode = it->second;
  file.canRead = mode != OpenMode::kCreate;
  file.canWrite = writes;
  handle_ = s.nextHandle++;
  s.handles[handle_] = file;
  return IoResult::kOk;
}

IoResult File::Read(void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  OpenFile& f = Handle(handle_);
  uint32_t want = size;
  if (Hit(Call::kRead)) {
    switch (S().fault.kind) {
      case FaultKind::kFail: return S().fault.reason;
      case FaultKind::kShort: want = Shortened(size); break;
      case FaultKind::kZero: return IoResult::kOk;
    }
  }
  if (!f.canRead) return IoResult::kAccessDenied;
  if (S().readChunk) want = std::min(want, S().readChunk);
  const Bytes& data = f.inode->data;
  if (f.position >= data.size()) return IoResult::kOk;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(want, data.size() - f.position));
  std::memcpy(buffer, data.data() + f.position, n);
  f.position += n;
  *got = n;
  return IoResult::kOk;
}

IoResult File::Write(const void* buffer, uint32_t size, uint32_t* written) {
  *written = 0;
  OpenFile& f = Handle(handle_);
  uint32_t n = size;
  if (Hit(Call::kWrite)) {
    switch (S().fault.kind) {
      case FaultKind::kFail: return S().fault.reason;
      case FaultKind::kShort: n = Shortened(size); break;
      case FaultKind::kZero: return IoResult::kOk;
    }
  }
  if (!f.canWrite) return IoResult::kAccessDenied;
  Bytes& data = f.inode->data;
  if (data.size() < f.position + n) data.resize(f.position + n);
  if (n) std::memcpy(data.data() + f.position, buffer, n);
  f.position += n;
  *written = n;
  return IoResult::kOk;
}

IoResult File::Seek(int64_t offset, SeekOrigin origin) {
  OpenFile& f = Handle(handle_);
  if (Hit(Call::kSeek)) return S().fault.reason;
  const int64_t base = origin == SeekOrigin::kBegin ? 0 : static_cast<int64_t>(f.position);
  if (base + offset < 0) return IoResult::kOther;
  f.position = static_cast<uint64_t>(base + offset);
  return IoResult::kOk;
}

IoResult File::Size(uint64_t* size) {
  OpenFile& f = Handle(handle_);
  if (Hit(Call::kSize)) return S().fault.reason;
  *size = f.inode->data.size();
  return IoResult::kOk;
}

IoResult File::Truncate(uint64_t size) {
  OpenFile& f = Handle(handle_);
  if (Hit(Call::kTruncate)) return S().fault.reason;
  if (!f.canWrite) return IoResult::kAccessDenied;
  f.inode->data.resize(size);
  return IoResult::kOk;
}

IoResult File::Identity(FileIdentity* identity) {
  OpenFile& f = Handle(handle_);
  if (Hit(Call::kIdentity)) return S().fault.reason;
  identity->device = 1;
  identity->index = f.inode->index;
  return IoResult::kOk;
}

void File::Close() {
  if (handle_ == kClosed) return;
  S().handles.erase(handle_);
  handle_ = kClosed;
}

}  // namespace vypak
