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

// Reads the file a buffer at a time and complements each fill as a whole, so
// that records and small values are taken from it in plain form.
class PlainReader {
 public:
  // `unread` is the number of bytes left in the file: no read asks for more,
  // so that none is spent finding the end.
  PlainReader(File& file, uint8_t* buffer, size_t capacity, uint64_t unread)
      : file_(file), buffer_(buffer), capacity_(capacity), unread_(unread) {}

  // Makes `size` bytes (at most the capacity) available at Data().
  bool Ensure(size_t size) {
    if (end_ - begin_ >= size) return true;
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    uint64_t got = 0;
    const uint64_t want = std::min<uint64_t>(capacity_ - end_, unread_);
    if (ReadFully(file_, buffer_ + end_, want, &got) != IoResult::kOk) return false;
    unread_ -= got;
    ComplementBytes(buffer_ + end_, static_cast<size_t>(got));
    end_ += static_cast<size_t>(got);
    return end_ >= size;
  }
  const uint8_t* Data() const { return buffer_ + begin_; }
  void Skip(size_t size) { begin_ += size; }

  // Fills the value of `field` with the next bytes.
  bool TakeValue(ItemField& field) {
    const uint32_t size = field.Length();
    if (size == 0) return true;
    if (size <= ItemField::kInlineSize && end_ - begin_ >= ItemField::kInlineSize) {
      // The value is kept inside its field, which has room for a copy of
      // fixed size: cheaper than a copy of `size` bytes.
      std::memcpy(field.Value(), buffer_ + begin_, ItemField::kInlineSize);
      begin_ += size;
      return true;
    }
    return Take(field.Value(), size);
  }

  // Copies the next `size` bytes, plain, to `out`.
  bool Take(uint8_t* out, size_t size) {
    const size_t buffered = std::min(size, end_ - begin_);
    if (buffered) std::memcpy(out, buffer_ + begin_, buffered);
    begin_ += buffered;
    out += buffered;
    size -= buffered;
    if (size == 0) return true;
    if (size >= capacity_) {
      uint64_t got = 0;
      if (ReadFully(file_, out, size, &got) != IoResult::kOk || got != size) return false;
      unread_ -= std::min<uint64_t>(got, unread_);
      ComplementBytes(out, size);
      return true;
    }
    if (!Ensure(size)) return false;
    std::memcpy(out, Data(), size);
    Skip(size);
    return true;
  }

 private:
  File& file_;
  uint8_t* buffer_;
  size_t capacity_;
  uint64_t unread_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Collects plain bytes and writes them complemented, a buffer at a time,
// from `offset` (the file's position) on.  Each buffer written is handed to
// the device at once, so that it writes while the next one is filled and
// the flush after the area has little left to wait for.
class BufferedWriter {
 public:
  BufferedWriter(File& file, uint64_t offset, uint8_t* buffer, size_t capacity)
      : file_(file), offset_(offset), buffer_(buffer), capacity_(capacity) {}

  VyPakStatus Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      if (used_ == capacity_) {
        if (VyPakStatus s = Flush(); s != VYPAK_OK) return s;
      }
      const size_t n = std::min(size, capacity_ - used_);
      std::memcpy(buffer_ + used_, p, n);
      used_ += n;
      p += n;
      size -= n;
    }
    return VYPAK_OK;
  }

  // `size` bytes (at most the capacity) of the buffer to be filled at once,
  // flushing it first when they do not fit; null if that flush fails, with
  // its status in `*status`.
  uint8_t* Room(size_t size, VyPakStatus* status) {
    if (capacity_ - used_ < size) {
      if ((*status = Flush()) != VYPAK_OK) return nullptr;
    }
    uint8_t* room = buffer_ + used_;
    used_ += size;
    return room;
  }

  // Gives back the last `size` bytes of the room taken.
  void Unuse(size_t size) { used_ -= size; }

  VyPakStatus Flush() {
    const auto n = static_cast<uint32_t>(used_);
    used_ = 0;
    if (n == 0) return VYPAK_OK;
    ComplementBytes(buffer_, n);
    if (VyPakStatus s = WriteExactly(file_, buffer_, n); s != VYPAK_OK) return s;
    file_.StartWriteback(offset_, n);
    offset_ += n;
    return VYPAK_OK;
  }

 private:
  File& file_;
  uint64_t offset_;
  uint8_t* buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

bool ReadFields(File& file, Item& item, uint64_t position, uint64_t fileSize, uint64_t* end) {
  const uint32_t count = item.header->fieldCount;
  *end = position;
  if (count == 0) return true;
  uint64_t remaining = fileSize > position ? fileSize - position : 0;
  // Room for what the file can hold at most, never for what a damaged count
  // claims.
  item.fields.Reserve(static_cast<size_t>(std::min<uint64_t>(count, remaining / kRecordSize)));
  // A small field area needs no full-sized buffer.
  ScratchBuffer buffer(static_cast<size_t>(
      std::clamp<uint64_t>(remaining, kRecordSize, kFieldAreaBufferSize)));
  PlainReader reader(file, buffer.data(), buffer.size(), remaining);
  for (uint32_t i = 0; i < count; ++i) {
    if (remaining < kRecordSize || !reader.Ensure(kRecordSize)) return false;
    const FieldRecord record = DecodeFieldRecord(reader.Data());  // plain in the buffer
    const uint32_t length = record.length;
    remaining -= kRecordSize;
    // A damaged length must not ask for more memory than the file holds.
    if (length > remaining) return false;
    reader.Skip(kRecordSize);
    // Taken in place whatever the order; the table sorts the names at the
    // end if they did not come in order (a package this library wrote
    // stores them sorted).
    if (!reader.TakeValue(item.fields.Load(record))) return false;
    remaining -= length;
  }
  item.fields.FinishLoading();
  *end = fileSize - remaining;
  return true;
}

}  // namespace

bool ReadFieldArea(File& file, Item& item, uint64_t position, uint64_t fileSize, uint64_t* end) {
  bool ok = false;
  try {
    ok = ReadFields(file, item, position, fileSize, end);
  } catch (...) {  // only lack of memory throws; here it means a damaged area
    ok = false;
  }
  if (!ok) ReleaseFields(item);
  return ok;
}

uint64_t FieldAreaSize(Item& item) {
  // A sum needs no name order: the array is read front to back.
  uint64_t size = 0;
  item.fields.ForEachStored([&](const ItemField& field) { size += kRecordSize + field.Length(); });
  return size;
}

VyPakStatus WriteFieldArea(File& file, uint64_t offset, Item& item, uint8_t* buffer,
                           uint32_t bufferSize) {
  BufferedWriter writer(file, offset, buffer, bufferSize);
  VyPakStatus status = VYPAK_OK;
  ForEachField(item, [&](const ItemField& field) {
    if (status != VYPAK_OK) return;
    // A record and a value kept inside the field are copied in one piece.
    const uint32_t length = field.Length();
    const bool inline_ = length <= ItemField::kInlineSize;
    uint8_t* out = writer.Room(kRecordSize + (inline_ ? ItemField::kInlineSize : 0), &status);
    if (out == nullptr) return;
    field.CopyNameArea(reinterpret_cast<char*>(out), kNameAreaSize);
    EncodeFieldRecordNumbers(length, field.type, out);
    if (inline_) {
      if (length) std::memcpy(out + kRecordSize, field.Value(), ItemField::kInlineSize);
      writer.Unuse(ItemField::kInlineSize - length);
    } else {
      status = writer.Append(field.Value(), length);
    }
  });
  if (status == VYPAK_OK) status = writer.Flush();
  return status;
}

}  // namespace vypak
