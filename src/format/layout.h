// Byte layout of a package file: header, raw file area, field area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vypak {

inline constexpr uint32_t kPackageMagic = 0x56594649;  // "IFYV" in file order
inline constexpr uint32_t kPackageVersion = 1;
// A version word with this bit set is a save's mark: that save is under way
// or was cut short, and only the trailer it wrote (format/rollback.h) may
// say where the committed state lies.  Its other bits are the save's random
// id.  No byte of the raw file or of a value can reach the version word.
inline constexpr uint32_t kSaveMarkBit = 0x80000000u;

inline constexpr bool IsSaveMark(uint32_t version) { return (version & kSaveMarkBit) != 0; }

inline constexpr size_t kHeaderSize = 16;
// Recognition looks at magic and version only.
inline constexpr size_t kHeaderIdentSize = 8;

// A field record: 65 name bytes (64 characters and one ignored byte),
// 32-bit length, 32-bit type; its value follows at once.
inline constexpr size_t kNameCapacity = 64;
inline constexpr size_t kNameAreaSize = 65;
inline constexpr size_t kRecordSize = 73;
inline constexpr size_t kRecordLengthOffset = 65;
inline constexpr size_t kRecordTypeOffset = 69;

// The type whose reported size leaves room for a terminating zero.
inline constexpr int32_t kTextType = 1;

// Package paths are kept in a fixed field of this many bytes, zero included.
inline constexpr size_t kMaxPath = 260;

}  // namespace vypak
