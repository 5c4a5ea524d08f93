#include "api/field_area.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "api/buffer.h"
#include "api/file_io.h"
#include "format/complement.h"
#include "format/field_record.h"
#include "format/layout.h"

namespace vypak {
namespace {

// Serves exact-size reads from a buffer, so that small records cost no
// system call of their own.  Large reads go straight to their destination.
class BufferedReader {
 public:
  BufferedReader(File& file, uint8_t* buffer, size_t capacity)
      : file_(file), buffer_(buffer), capacity_(capacity) {}

  bool ReadExact(void* out, size_t size) {
    if (size == 0) return true;
    auto* p = static_cast<uint8_t*>(out);
    const size_t buffered = std::min(size, end_ - begin_);
    std::memcpy(p, buffer_ + begin_, buffered);
    begin_ += buffered;
    p += buffered;
    size -= buffered;
    if (size == 0) return true;
    if (size >= capacity_) {
      uint64_t got = 0;
      return ReadFully(file_, p, size, &got) == IoResult::kOk && got == size;
    }
    uint64_t got = 0;
    if (ReadFully(file_, buffer_, capacity_, &got) != IoResult::kOk || got < size) return false;
    std::memcpy(p, buffer_, size);
    begin_ = size;
    end_ = static_cast<size_t>(got);
    return true;
  }

 private:
  File& file_;
  uint8_t* buffer_;
  size_t capacity_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Collects complemented bytes and writes them a buffer at a time.
class BufferedWriter {
 public:
  BufferedWriter(File& file, uint8_t* buffer, size_t capacity)
      : file_(file), buffer_(buffer), capacity_(capacity) {}

  // Appends the complement of `size` bytes.
  VyPakStatus Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      if (used_ == capacity_) {
        if (VyPakStatus s = Flush(); s != VYPAK_OK) return s;
      }
      const size_t n = std::min(size, capacity_ - used_);
      std::memcpy(buffer_ + used_, p, n);
      ComplementBytes(buffer_ + used_, n);
      used_ += n;
      p += n;
      size -= n;
    }
    return VYPAK_OK;
  }

  VyPakStatus Flush() {
    const auto n = static_cast<uint32_t>(used_);
    used_ = 0;
    return n ? WriteExactly(file_, buffer_, n) : VYPAK_OK;
  }

 private:
  File& file_;
  uint8_t* buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

bool ReadFields(File& file, Item& item, uint64_t position, uint64_t fileSize) {
  const uint32_t count = item.header->fieldCount;
  if (count == 0) return true;
  uint64_t remaining = fileSize > position ? fileSize - position : 0;
  // Room for what the file can hold at most, never for what a damaged count
  // claims.
  item.fields.Reserve(static_cast<size_t>(std::min<uint64_t>(count, remaining / kRecordSize)));
  ScratchBuffer buffer(kFieldAreaBufferSize);
  BufferedReader reader(file, buffer.data(), buffer.size());
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bytes[kRecordSize];
    if (remaining < kRecordSize || !reader.ReadExact(bytes, kRecordSize)) return false;
    remaining -= kRecordSize;
    ComplementBytes(bytes, kRecordSize);
    const FieldRecord record = DecodeFieldRecord(bytes);
    // A damaged length must not ask for more memory than the file holds.
    if (record.length > remaining) return false;
    ItemField field = MakeField(record.name, record.length, record.type);
    if (!reader.ReadExact(field.value.get(), record.length)) return false;
    remaining -= record.length;
    ComplementBytes(field.value.get(), record.length);
    PutField(item, std::move(field));
  }
  return true;
}

}  // namespace

bool ReadFieldArea(File& file, Item& item, uint64_t position, uint64_t fileSize) {
  bool ok = false;
  try {
    ok = ReadFields(file, item, position, fileSize);
  } catch (...) {  // only lack of memory throws; here it means a damaged area
    ok = false;
  }
  if (!ok) ReleaseFields(item);
  return ok;
}

VyPakStatus WriteFieldArea(File& file, Item& item, uint8_t* buffer, uint32_t bufferSize) {
  BufferedWriter writer(file, buffer, bufferSize);
  VyPakStatus status = VYPAK_OK;
  ForEachField(item, [&](const ItemField& field) {
    if (status != VYPAK_OK) return;
    uint8_t record[kRecordSize];
    EncodeFieldRecord(field.name, field.nameLength, field.length, field.type, record);
    status = writer.Append(record, sizeof record);
    if (status == VYPAK_OK) status = writer.Append(field.value.get(), field.length);
  });
  if (status == VYPAK_OK) status = writer.Flush();
  return status;
}

}  // namespace vypak
