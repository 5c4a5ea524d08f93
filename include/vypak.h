/**
 * @file vypak.h
 * @brief The public interface of the VyPak package library.
 *
 * A package file holds one set-aside file (the "raw file") and any number of
 * named, typed fields about it.  Every byte stored in a package is bitwise
 * complemented, so the packaged file never lies on disk in its own form.
 *
 * Conventions shared by every function:
 *  - Each function returns a VyPakStatus and never lets any other failure
 *    escape.  Results come back through pointer out-parameters.
 *  - Pointer and length arguments are checked first; a bad one gives
 *    @ref VYPAK_INVALID_ARG before anything is touched, and out-parameters keep
 *    the caller's values.  Item out-parameters are set to NULL only after
 *    these checks pass, and stay NULL when the call then fails.
 *  - In-out lengths: the caller states its buffer's capacity; when that is
 *    too small the function stores the needed size and returns
 *    @ref VYPAK_BUFFER_TOO_SMALL.  On success the capacity is left as it was.
 *  - Callers own every path, name and buffer they pass; the library copies
 *    what it keeps.  Items and field-information arrays are owned by the
 *    library and are freed only by VyPakReleaseItem() and
 *    VyPakFreeItemFieldInfo().
 *  - Paths are zero-terminated strings of 8-bit characters in the system's
 *    code page.  Package paths must be shorter than 260 bytes.
 *  - On Windows that code page is the calling process's ANSI code page
 *    (GetACP()): the library opens files with the Win32 "A" functions.  To
 *    pass any Unicode path, a program declares UTF-8 as its active code page
 *    in its application manifest (activeCodePage, Windows 10 version 1903
 *    and later; vypak.exe does) and passes UTF-8; a program that keeps
 *    another code page can only pass names that code page can spell (for
 *    other names, a short 8.3 name from GetShortPathNameW, where the volume
 *    has them).
 *  - An item never holds its package open: each call that needs the package
 *    opens it by the item's path and closes it before returning.  Every file a
 *    call opens is closed on every path, and memory a failed call allocated is
 *    released.  What a failed call already wrote to a file stays there.
 *  - The library has no global state.  Calls on different items may run at
 *    the same time on any threads; calls on one item must not overlap.
 *
 * What survives a crash.  A function that writes a file returns
 * @ref VYPAK_OK only once what it wrote is on stable storage (fdatasync or
 * fsync on POSIX systems, FlushFileBuffers on Windows), together with the
 * folder entry of a file it created (on POSIX systems, by a flush of the
 * folder; NTFS keeps folder changes in its log).  A flush that fails is
 * reported as a failed write.  A crash or power cut before a function has
 * returned may leave a package it was creating, or a destination it was
 * restoring, incomplete; programs that must never show an incomplete file
 * write it under a temporary name and rename it into place, as the vypak
 * tool does.  A save (VyPakSaveItem()) is atomic: a crash at any moment
 * leaves the package with its old fields or its new ones, whole.
 *
 * Two items of one package.  Saves and reads of one package, through two
 * items in one process or in several, never interleave: a save holds a
 * lock on the package while it writes, and VyPakOpenItem() waits for a save
 * in progress to end, so it reads the fields one save wrote, all of them.
 * The lock is on one byte far past the end of any package (a POSIX
 * byte-range lock of the open file, a LockFileEx lock on Windows), so a
 * program that reads the package without locking is never refused, but it
 * may see a save half done.  A save waits at most 5 seconds for others to
 * let go of that lock (readers, or another save), then fails with
 * @ref VYPAK_ACCESS_ERROR having written nothing.  While it waits it holds
 * the byte at 2^62 + 2 exclusively, and VyPakOpenItem() takes that byte
 * shared and lets go of it before it waits for the save lock, so reads
 * that come later wait behind a waiting save and one read after another
 * never keeps a save out; other readers may do the same.
 *
 * What a reader of a shared store can do to a writer.  A program that may
 * only read a package can take the save lock shared (as the library's own
 * reads take it, and the vypak tool's and the Python module's readers), on
 * POSIX systems through its read access alone.  Holding it, it delays a
 * save by at most those 5 seconds, after which the save fails with
 * @ref VYPAK_ACCESS_ERROR and the package is unchanged; it cannot make a
 * save write part of its change, nor change a byte itself.  A reader that
 * reads without locking is never refused and never delays a save, but may
 * see a save half done.  A program that may write the package can do more:
 * it can hold the save lock exclusively for as long as it likes, and
 * VyPakOpenItem() waits for it as long as it holds it (an open has no time
 * limit, since a save of a large field area on a slow device may rightly
 * take longer than any fixed bound), and it can write over the package.
 *
 * A save writes the item's whole field table: of
 * two items opened from one package, the one saved last wins, and the
 * changes of the other are lost.  A program that reads, changes and saves a
 * package while others may do the same must hold a lock of its own from
 * before VyPakOpenItem() to the end of VyPakSaveItem(); the vypak tool and
 * the Python module hold an exclusive lock on the byte after the save lock
 * (offset 2^62 + 1; the save lock is at 2^62), which the library's own
 * calls never take, so the holder can still save.  On a file system without
 * locks, saves and reads go ahead unlocked.
 *
 * On Windows every function uses the C calling convention (__cdecl; 64-bit
 * Windows has only the one) and is exported from vypak.dll, 32- and 64-bit
 * alike, by name, with fixed ordinals 1 to 13 in the alphabetical order of
 * the names.
 */
#ifndef VYPAK_H
#define VYPAK_H

#include <stdint.h>

/**
 * @def VYPAK_CALL
 * The calling convention of every function: __cdecl on Windows, the
 * platform's default elsewhere.
 *
 * @def VYPAK_API
 * Marks the functions as imported from vypak.dll on Windows (as exported
 * while the library itself is built, and as neither for a static build with
 * VYPAK_STATIC defined); on other platforms, as visible from the shared
 * library while it is built.  A program that links the static library
 * (libvypak.a) defines VYPAK_STATIC before it includes this header; the
 * CMake target vypak::vypak_static and pkg-config (vypak-static, or vypak
 * with --static) define it.
 */
#if defined(_WIN32)
#  define VYPAK_CALL __cdecl
#  if defined(VYPAK_BUILDING_LIBRARY)
#    define VYPAK_API __declspec(dllexport)
#  elif defined(VYPAK_STATIC)
#    define VYPAK_API
#  else
#    define VYPAK_API __declspec(dllimport)
#  endif
#else
#  define VYPAK_CALL
#  if defined(VYPAK_BUILDING_LIBRARY) && defined(__GNUC__)
#    define VYPAK_API __attribute__((visibility("default")))
#  else
#    define VYPAK_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Status code returned by every function.  The values are frozen. */
typedef int32_t VyPakStatus;

/** Success; for VyPakIsVydepotFile() also "the file is a package". */
#define VYPAK_OK 0
/** Opening a file for reading failed, a read failed, or creating a
 *  destination file failed for a reason other than access denied. */
#define VYPAK_FILE_ERROR 1
/** Opening a package to test, open or save it failed for a reason other
 *  than access denied (for example, it does not exist). */
#define VYPAK_OPEN_ERROR 2
/** An allocation failed. */
#define VYPAK_OUT_OF_MEMORY 3
/** A required pointer is NULL, a required length is 0, or an argument is
 *  outside what the function accepts (see each function). */
#define VYPAK_INVALID_ARG 4
/** The caller's buffer is too small; the needed size has been stored. */
#define VYPAK_BUFFER_TOO_SMALL 5
/** A write failed for lack of space; VyPakSaveItem() also reports any failed
 *  write of the field area with this value. */
#define VYPAK_DISK_FULL 6
/** Access was denied, a write failed for another reason than lack of space,
 *  or the size of an open file was unavailable. */
#define VYPAK_ACCESS_ERROR 7
/** The item has no field of the given name. */
#define VYPAK_NO_SUCH_FIELD 8
/** The file is not a package, or the package is damaged. */
#define VYPAK_INVALID_PACKAGE 9
/** The field exists, but its type differs from the type asked for. */
#define VYPAK_TYPE_MISMATCH 10

/** Opaque handle for one package, owned by the caller from the moment a
 *  function hands it out until it is passed to VyPakReleaseItem(). */
typedef struct VyPakItem VyPakItem;

/** One entry of the array returned by VyPakGetItemFieldInfo() (72 bytes). */
typedef struct VyPakItemFieldInfo {
    /** The field's name, zero-padded; a name of exactly 64 characters fills
     *  the member and has no terminating zero. */
    char name[64];
    /** The field's type tag. */
    int32_t type;
    /** The value's length in bytes, plus one when type is 1 (room for a
     *  terminating zero after a text). */
    uint32_t size;
} VyPakItemFieldInfo;

/* The short names.  A program with types named Item or ItemFieldInfo of its
 * own defines VYPAK_NO_SHORT_NAMES before it includes this header, and
 * uses VyPakItem and VyPakItemFieldInfo, the names the functions are
 * declared with. */
#ifndef VYPAK_NO_SHORT_NAMES
/** The handle's short name, the same type as VyPakItem; left out when
 *  VYPAK_NO_SHORT_NAMES is defined before this header is included. */
typedef VyPakItem Item;
/** The field information's short name, the same type as VyPakItemFieldInfo;
 *  left out when VYPAK_NO_SHORT_NAMES is defined before this header is
 *  included. */
typedef VyPakItemFieldInfo ItemFieldInfo;
#endif

/* ------------------------------------------------------------------------ */
/* Version, type tags and status names: header only, nothing exported       */

/** Major version of this header (and of the library it comes with). */
#define VYPAK_VERSION_MAJOR 1
/** Minor version.  Releases of the same major version are compatible: a
 *  program built with this header runs with the library of any later
 *  release of that major version. */
#define VYPAK_VERSION_MINOR 0
/** Patch version. */
#define VYPAK_VERSION_PATCH 0
/** The version as one number, MAJOR * 10000 + MINOR * 100 + PATCH, for
 *  comparisons in the preprocessor (1.0.0 is 10000). */
#define VYPAK_VERSION_NUMBER \
    (VYPAK_VERSION_MAJOR * 10000 + VYPAK_VERSION_MINOR * 100 + VYPAK_VERSION_PATCH)

/** Type tag of a field holding bytes of no particular kind. */
#define VYPAK_TYPE_BYTES 0
/** Type tag of a text field; ItemFieldInfo.size counts one more byte for a
 *  terminating zero. */
#define VYPAK_TYPE_TEXT 1

/**
 * @def VYPAK_INLINE
 * The inline keyword of the compiler in use, also in C89 (where it is an
 * extension, or left out).
 */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define VYPAK_INLINE inline
#elif defined(__GNUC__)
#  define VYPAK_INLINE __inline__
#elif defined(_MSC_VER)
#  define VYPAK_INLINE __inline
#else
#  define VYPAK_INLINE
#endif

/**
 * Names a status code, for messages and logs.  Defined in this header; the
 * library exports no such function.
 *
 * @param[in] status  any value.
 * @return the constant's name, such as "VYPAK_DISK_FULL", for the values 0
 *         to 10; "(unknown status)" for any other value.  The string is
 *         static and must not be freed.
 */
static VYPAK_INLINE const char *VyPakStatusName(VyPakStatus status)
{
    static const char *const names[] = {
        "VYPAK_OK", "VYPAK_FILE_ERROR", "VYPAK_OPEN_ERROR", "VYPAK_OUT_OF_MEMORY",
        "VYPAK_INVALID_ARG", "VYPAK_BUFFER_TOO_SMALL", "VYPAK_DISK_FULL",
        "VYPAK_ACCESS_ERROR", "VYPAK_NO_SUCH_FIELD", "VYPAK_INVALID_PACKAGE",
        "VYPAK_TYPE_MISMATCH"
    };
    /* The table names every status up to the last one; compared with that
     * constant, not with the table's size, to need no cast in C or C++. */
    if (status < 0 || status > VYPAK_TYPE_MISMATCH) {
        return "(unknown status)";
    }
    return names[status];
}

/* ------------------------------------------------------------------------ */
/* Recognition                                                              */

/**
 * @defgroup vypak_recognition Recognition
 * @brief Telling packages from other files, by a header in memory or by a
 * file on disk.
 * @{
 */

/**
 * Tells whether a buffer starts with a package header in plain form.
 *
 * Only the first 8 bytes are examined (magic and version); the buffer is not
 * complemented, so bytes as read from disk must be complemented first.  The
 * version is 1, or a save's mark: a version with bit 31 set, which the
 * header holds while a save of the package is under way and after one was
 * cut short.
 *
 * @param[in] buffer  header bytes, readable for @p length bytes; may be NULL.
 * @param[in] length  number of readable bytes in @p buffer.
 * @retval 0 @p length is at least 8 and the buffer holds the package magic
 *           and version 1 or a save's mark.
 * @retval 1 otherwise, including for a NULL @p buffer.  This function does
 *           not answer with the other status values.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakIsVydepotHeaderBuffer(const void *buffer, uint32_t length);

/**
 * Tells whether a file is a package.  The file is only read.
 *
 * A file is a package when it is longer than 16 bytes (its true size, also
 * beyond 4 GiB) and its first 8 bytes, complemented, hold the package magic
 * and version 1 or a save's mark (a version with bit 31 set: a save is under
 * way or was cut short; see VyPakIsVydepotHeaderBuffer()).  Nothing else is
 * examined.
 *
 * @param[in] path  the file to test.
 * @retval VYPAK_OK              the file is a package.
 * @retval VYPAK_INVALID_ARG     @p path is NULL.
 * @retval VYPAK_ACCESS_ERROR    opening was refused for access, or the file's
 *                               size was unavailable.
 * @retval VYPAK_OPEN_ERROR      the file could not be opened otherwise (for
 *                               example, it does not exist).
 * @retval VYPAK_INVALID_PACKAGE the file is 16 bytes or shorter, its first
 *                               bytes are unreadable, or they are not a
 *                               package header.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakIsVydepotFile(const char *path);

/** @} */

/* ------------------------------------------------------------------------ */
/* Creation                                                                 */

/**
 * @defgroup vypak_creation Creation
 * @brief Packaging a file, or a block of memory, into a new package with no
 * fields.
 * @{
 */

/**
 * Packages a file: writes the header (with no fields) and the complemented
 * bytes of @p sourcePath to @p packagePath, and hands out an item for it.
 *
 * The package is opened for writing without truncation: when it already
 * exists and is longer, its bytes beyond the new package stay in place, as
 * stale bytes that no reader takes for the package's (the header holds
 * version 1, so not even a trailer among them counts) and that a later save
 * may cut off.  The
 * source is streamed; it is opened before the package, so a missing source
 * creates no package.  A package that was being written when a failure came
 * stays on disk as far as it got.  On success the package, and its folder
 * entry when the call created it, are on stable storage.
 *
 * When @p packagePath is a symbolic link, the link is followed: the file it
 * points to is written, or made there when there is none; a caller that must not write through a link checks
 * the path first, or writes under a temporary name of its own and renames
 * the package into place.
 *
 * @param[out] item        receives the new item; NULL on failure.
 * @param[in]  sourcePath  the file to package.
 * @param[in]  packagePath the package to write; shorter than 260 bytes.
 * @retval VYPAK_OK             success.
 * @retval VYPAK_INVALID_ARG    a NULL argument; @p packagePath of 260 bytes
 *                              or more (nothing is touched); or the two paths
 *                              name the same file (by identity, not by
 *                              spelling; nothing is written).
 * @retval VYPAK_OUT_OF_MEMORY  no memory for the copy buffer or the item.
 * @retval VYPAK_FILE_ERROR     the source cannot be opened or read, the
 *                              package cannot be created for a reason other
 *                              than access denied, or the source ended before
 *                              the size it had when it was opened (a source
 *                              that grows meanwhile is copied up to that
 *                              size).
 * @retval VYPAK_ACCESS_ERROR   the package was refused for access; a write or
 *                              the flush to stable storage failed for another
 *                              reason than lack of space; the source's size
 *                              was unavailable; or the source is 4 GiB or
 *                              larger (then no package is created).
 * @retval VYPAK_DISK_FULL      a write or the flush failed for lack of space.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakCreateFile(VyPakItem **item, const char *sourcePath, const char *packagePath);

/**
 * Packages a block of memory: writes the header (with no fields) and the
 * complemented bytes of @p data to @p packagePath, and hands out an item.
 *
 * The data is complemented in place and written with one write, without any
 * copy.  Once the header has been written, @p data holds the stored
 * (complemented) form of its bytes whatever the outcome; apply the
 * complement again to get them back.  If the package cannot be opened or its
 * header cannot be written, @p data is left as it was.  On success the
 * package, and its folder entry when the call created it, are on stable
 * storage.  A symbolic link at @p packagePath is followed, as by
 * VyPakCreateFile().
 *
 * @param[out]    item        receives the new item; NULL on failure.
 * @param[in,out] data        the bytes to package; left complemented.
 * @param[in]     size        number of bytes in @p data; not 0.
 * @param[in]     packagePath the package to write; shorter than 260 bytes.
 * @retval VYPAK_OK             success.
 * @retval VYPAK_INVALID_ARG    a NULL argument, @p size 0, or @p packagePath
 *                              of 260 bytes or more (nothing is touched).
 * @retval VYPAK_OUT_OF_MEMORY  no memory for the item.
 * @retval VYPAK_FILE_ERROR     the package cannot be created for a reason
 *                              other than access denied.
 * @retval VYPAK_ACCESS_ERROR   the package was refused for access, or a write
 *                              or the flush to stable storage failed for
 *                              another reason than lack of space.
 * @retval VYPAK_DISK_FULL      a write or the flush failed for lack of space.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakCreateFileFromBuffer(VyPakItem **item, void *data, uint32_t size, const char *packagePath);

/** @} */

/* ------------------------------------------------------------------------ */
/* Item life                                                                */

/**
 * @defgroup vypak_item_life Item life
 * @brief Opening a package as an item, saving the item's fields into it, and
 * releasing the item.
 * @{
 */

/**
 * Opens a package as an item: checks it as VyPakIsVydepotFile() does, then
 * reads its header and every field.
 *
 * The package is opened for reading and writing, so a package the caller may
 * not write cannot be opened as an item.  When the package holds two fields
 * of one name, the later one wins and the item counts it once.  A save of
 * the package in progress (through another item, in this process or
 * another) ends before the fields are read: the open waits, without a time
 * limit, for whoever holds the save lock exclusively to let go of it.  A package whose last save was
 * cut short (its header then holds that save's mark) opens with the fields
 * it held before that save: in place, with the bytes that save wrote over
 * taken from its copy at the end of the file when the copy's trailer holds.
 * The open writes nothing; the next save puts the copy back.
 *
 * @param[in]  path  the package; shorter than 260 bytes.
 * @param[out] item  receives the new item; NULL on failure.
 * @retval VYPAK_OK              success.
 * @retval VYPAK_INVALID_ARG     a NULL argument, or @p path of 260 bytes or
 *                               more.
 * @retval VYPAK_OPEN_ERROR      the file could not be opened for a reason
 *                               other than access denied.
 * @retval VYPAK_ACCESS_ERROR    opening was refused for access (also for
 *                               writing).
 * @retval VYPAK_OUT_OF_MEMORY   no memory for the item or for a field whose
 *                               value the file holds whole (a value is
 *                               allocated only after its length has been
 *                               checked against the file).
 * @retval VYPAK_INVALID_PACKAGE not a package, or damaged: a header or field
 *                               area that cannot be read whole (also a stored
 *                               field count larger than the entries present,
 *                               a value length beyond the end of the file, or
 *                               entries that run past the start of a copy
 *                               that counts), or a read of it failed, its size
 *                               among them.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakOpenItem(const char *path, VyPakItem **item);

/**
 * Writes the item's header and every field, in name order, into its package.
 *
 * The raw file area is neither read nor written.  The package is never cut
 * below its old end: when the new package is shorter, the old bytes behind
 * the new field area stay in the file, and a later open ignores them.
 * Stale bytes past the old package's end may be cut off.
 *
 * The save is atomic and durable, and writes only from the first byte where
 * the new field area differs from the committed one.  When that writes over
 * committed bytes, the save first copies just those bytes past the end of
 * the old and the new package, puts a 48-byte trailer after them that ends
 * the file, and sets a mark in the header's version word that the trailer
 * repeats (flush 1); then it writes the new bytes in place (flush 2), then
 * the header with version 1 and the new field count (flush 3, the commit),
 * and cuts the copy off without a flush (a cut that fails is not reported).
 * A crash at any moment leaves the old fields (read through the copy while
 * the mark stands; the next save writes the copy back first) or the new
 * ones, never a mix.  A save that writes over nothing (the first save into a
 * package with no fields, fields added after the last one) needs no copy:
 * the new bytes, a flush, the header, a flush.  Nothing is made beside the
 * package, so a package in a folder the caller may not write saves with the
 * same promises.  On success the new fields are on stable storage.  A save
 * holds the package's save lock while it runs (see the file's description),
 * so saves never interleave and readers wait for it.  When others hold that
 * lock (readers of this or another process, or another save), the save
 * waits for them at most 5 seconds in all, then fails with
 * @ref VYPAK_ACCESS_ERROR before it has written anything; a program may try
 * again later.  docs/format.md gives every byte a save writes.
 *
 * A failed save leaves the item unchanged and usable, and the package at
 * its committed state: the same fields, and the same bytes up to the
 * package's end.  A later save finishes what was left.
 *
 * @param[in] item  the item.
 * @retval VYPAK_OK            success.
 * @retval VYPAK_INVALID_ARG   @p item is NULL.
 * @retval VYPAK_OPEN_ERROR    the package could not be opened for a reason
 *                             other than access denied.
 * @retval VYPAK_ACCESS_ERROR  opening was refused for access; others held
 *                             the save lock for 5 seconds (a lock conflict
 *                             with another opener: nothing was written); the
 *                             header write, the copy's write, a flush to
 *                             stable storage or the cut after the copy's
 *                             trailer failed for another reason than lack of
 *                             space, or a position in the file cannot be
 *                             reached.
 * @retval VYPAK_DISK_FULL     the header write, the copy's write, a flush or
 *                             the cut after the copy's trailer failed for
 *                             lack of space, or any write of the field area
 *                             failed.
 * @retval VYPAK_FILE_ERROR    a read of the package as it is now (its size,
 *                             its header, its trailer or its committed
 *                             fields) failed; the package keeps its committed
 *                             state.
 * @retval VYPAK_INVALID_PACKAGE the file ends inside the raw file area;
 *                             nothing was written.
 * @retval VYPAK_OUT_OF_MEMORY no memory for the write buffer; the package is
 *                             not touched.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakSaveItem(VyPakItem *item);

/**
 * Frees an item with its fields.  Unsaved changes are lost; nothing is
 * written.  The pointer is invalid afterwards.
 *
 * @param[in] item  the item, or NULL (then nothing happens).
 * @retval VYPAK_OK always.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakReleaseItem(VyPakItem *item);

/** @} */

/* ------------------------------------------------------------------------ */
/* Fields                                                                   */

/**
 * @defgroup vypak_fields Fields
 * @brief Setting, querying and listing an item's fields in memory.
 * @{
 */

/**
 * Sets a field in the item's memory (VyPakSaveItem() writes it to disk).
 *
 * A new name adds a field; an existing one takes the new value, length and
 * type.  Names are compared byte for byte, case-sensitively.  A name longer
 * than 64 characters is cut to its first 64 characters, both for storing and
 * for finding the field, so the same long name always meets the same field.
 *
 * @param[in] item    the item.
 * @param[in] name    zero-terminated field name.
 * @param[in] type    the field's type tag (1 means a text: see ItemFieldInfo).
 * @param[in] value   @p length bytes, copied.
 * @param[in] length  number of bytes; not 0.
 * @retval VYPAK_OK             success.
 * @retval VYPAK_INVALID_ARG    a NULL argument, or @p length 0.
 * @retval VYPAK_OUT_OF_MEMORY  no memory; an existing field keeps its old
 *                              value, length and type, and a new name is not
 *                              added.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakSetItemValue(VyPakItem *item, const char *name, int32_t type, const void *value, uint32_t length);

/**
 * Copies a field's value into the caller's buffer.
 *
 * On success the whole buffer (all *length bytes) is zero-filled, then the
 * value is copied to its start, so a buffer sized from ItemFieldInfo.size
 * holds a type-1 text followed by a zero byte.  *length is left as the
 * caller set it.  The capacity test comes before the type test: a call with
 * *length 0 and a NULL buffer learns the size of any non-empty value whatever
 * type it names.  Long names are cut to 64 characters as in
 * VyPakSetItemValue().
 *
 * @param[in]     item    the item.
 * @param[in]     name    zero-terminated field name.
 * @param[in]     type    the type the caller expects.
 * @param[out]    buffer  receives the value; may be NULL while learning the
 *                        size.
 * @param[in,out] length  in: the buffer's capacity; out on
 *                        @ref VYPAK_BUFFER_TOO_SMALL only, the value's length.
 * @retval VYPAK_OK               success.
 * @retval VYPAK_INVALID_ARG      @p item, @p name or @p length is NULL, or
 *                                @p buffer is NULL when it would be written.
 * @retval VYPAK_NO_SUCH_FIELD    no field of that name.
 * @retval VYPAK_BUFFER_TOO_SMALL the capacity is below the value's length,
 *                                which has been stored in *length.
 * @retval VYPAK_TYPE_MISMATCH    the field's type differs from @p type.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakQueryItemValue(VyPakItem *item, const char *name, int32_t type, void *buffer, uint32_t *length);

/**
 * Lists the item's fields in name order (names compared as unsigned bytes,
 * a prefix before the longer name).
 *
 * @param[in]  item   the item.
 * @param[out] count  receives the number of entries.
 * @param[out] info   receives a new array of *count entries, owned by the
 *                    caller until passed to VyPakFreeItemFieldInfo(); never
 *                    NULL on success, also for an item with no fields.
 * @retval VYPAK_OK             success.
 * @retval VYPAK_INVALID_ARG    a NULL argument.
 * @retval VYPAK_OUT_OF_MEMORY  no memory for the array (also when it would
 *                              exceed 4 GiB); the out-parameters are not set.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakGetItemFieldInfo(VyPakItem *item, uint32_t *count, VyPakItemFieldInfo **info);

/**
 * Frees an array from VyPakGetItemFieldInfo().  Arrays from that function must
 * be freed with this one and with nothing else.
 *
 * @param[in] info  the array, or NULL (then nothing happens).
 * @retval VYPAK_OK always.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakFreeItemFieldInfo(VyPakItemFieldInfo *info);

/** @} */

/* ------------------------------------------------------------------------ */
/* Extraction                                                               */

/**
 * @defgroup vypak_extraction Extraction
 * @brief Getting the packaged file back, into a file or into memory.
 * @{
 */

/**
 * Restores the packaged file to @p destinationPath, streaming it from the
 * package.  Neither the package nor the item changes.
 *
 * The package is opened first, so a missing package creates no destination.
 * The destination is created if absent and written from its start; after a
 * successful copy it is cut to exactly the raw file's size, so an existing,
 * longer destination ends up equal to the packaged file.  A destination
 * that was partly written before a failure stays on disk as far as it got.
 * On success the destination, and its folder entry when the call created
 * it, are on stable storage.
 *
 * When @p destinationPath is a symbolic link, the link is followed: the file
 * it points to is written, or made there when there is none; a caller that must not write through a link
 * checks the path first, or restores under a temporary name of its own and
 * renames the file into place.
 *
 * @param[in] item             the item.
 * @param[in] destinationPath  the file to write.
 * @retval VYPAK_OK              success.
 * @retval VYPAK_INVALID_ARG     a NULL argument, or the destination is the
 *                               package itself (by identity, not by spelling;
 *                               nothing is written).
 * @retval VYPAK_OUT_OF_MEMORY   no memory for the copy buffer.
 * @retval VYPAK_FILE_ERROR      the package cannot be opened or read, or the
 *                               destination cannot be created for a reason
 *                               other than access denied.
 * @retval VYPAK_INVALID_PACKAGE the raw file area cannot be reached, or the
 *                               package ends before the whole raw file.
 * @retval VYPAK_ACCESS_ERROR    the destination was refused for access, or a
 *                               write or the flush to stable storage failed
 *                               for another reason than lack of space.
 * @retval VYPAK_DISK_FULL       a write or the flush failed for lack of space.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakUnpackageItem(VyPakItem *item, const char *destinationPath);

/**
 * Reads the packaged file into the caller's buffer, complemented back to its
 * own form.
 *
 * Up to *length bytes are read from the start of the raw file.  When the
 * capacity exceeds the raw file's size, the bytes after it come from the
 * field area, also complemented back, as far as the file goes; pass a
 * capacity of exactly the raw file's size (learnt from a call with *length 0)
 * to get just the raw file.  Capacities of 2 GiB and more are read in pieces
 * with the same result.  *length is left as the caller set it.
 *
 * @param[in]     item    the item.
 * @param[out]    buffer  receives the bytes; may be NULL while learning the
 *                        size.
 * @param[in,out] length  in: the buffer's capacity; out on
 *                        @ref VYPAK_BUFFER_TOO_SMALL only, the raw file's size.
 * @retval VYPAK_OK               success.
 * @retval VYPAK_INVALID_ARG      @p item or @p length is NULL, or @p buffer is
 *                                NULL when it would be written.
 * @retval VYPAK_BUFFER_TOO_SMALL the capacity is below the raw file's size,
 *                                which has been stored in *length.
 * @retval VYPAK_FILE_ERROR       the package cannot be opened or read.
 * @retval VYPAK_INVALID_PACKAGE  the raw file area cannot be reached, or
 *                                fewer bytes than the raw file's size arrived.
 */
VYPAK_API VyPakStatus VYPAK_CALL VyPakGetRawFileHere(VyPakItem *item, void *buffer, uint32_t *length);

/** @} */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VYPAK_H */
