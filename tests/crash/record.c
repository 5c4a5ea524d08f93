/* The crash test's recorder: an LD_PRELOAD module that logs, in the order
 * they take effect, the calls that change storage below one folder, so that
 * crashstates.py can rebuild every state a crash could leave.
 *
 *   VYPAK_CRASH_DIR   the folder whose files are recorded (and its subfolders)
 *   VYPAK_CRASH_LOG   the log, appended to (one record per call)
 *   VYPAK_CRASH_MARK  optional: opening this path logs a mark, a point where
 *                     the program has reported a step done
 *
 * Files are named by identity (device, inode), since they may be written
 * through /proc/self/fd/N or be unnamed (O_TMPFILE) until linked; directory
 * changes are logged as "name in directory D now refers to inode I".  Every
 * call is forwarded to the real one.  A record is one write() of the log,
 * opened O_APPEND in each process; a mutex (threads) and flock (processes)
 * keep a call and its record together, so records come in the order the
 * calls were made.  Calls the module makes itself (stat, readlink, the log's
 * writes) are not interposed and so never recorded.
 *
 * Writes made inside the C library (stdio's FILE streams, mmap) are not
 * seen; crashstates.py checks that replaying the log gives the folder the
 * operation left, so such a gap shows as an error, not as a passed test.
 *
 * The record layout is struct Record below, mirrored in crashstates.py. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum Kind {
  kCreate = 1,   /* ino created, named dir/name (name empty for O_TMPFILE) */
  kTruncate,     /* ino cut or extended to len */
  kWrite,        /* data written to ino at off */
  kFallocate,    /* fallocate(ino, mode aux, off, len) */
  kFsync,        /* ino's data (and size) flushed */
  kDirSync,      /* directory ino's entries flushed */
  kSync,         /* everything flushed */
  kRename,       /* ino moved from dir/name to dir2/name2; aux: renameat2 flags;
                    off: the inode found at dir2/name2 before (0: none) */
  kLink,         /* ino gets the name dir2/name2 */
  kUnlink,       /* dir/name (which was ino) removed */
  kMkdir,        /* directory ino made as dir/name */
  kRmdir,        /* directory dir/name (which was ino) removed */
  kSymlink,      /* symlink ino made as dir/name, target name2 */
  kChmod,        /* ino's mode set to aux */
  kMark,         /* the program reports a step done */
  kRangeSync,    /* sync_file_range(ino, off, len): no barrier, logged only */
};

struct Record {
  uint32_t size, kind, pid, aux;
  uint64_t dev, ino;
  uint64_t dirDev, dirIno;
  uint64_t dir2Dev, dir2Ino;
  int64_t off, len;
  uint32_t nameLen, name2Len, dataLen, pad;
};

/* A record being made: the fixed part and its three variable parts. */
struct Event {
  struct Record r;
  const char *name, *name2;
  const void *data;
  size_t dataLen;
};

static char g_dir[PATH_MAX];   /* the folder, canonical; empty: inactive */
static size_t g_dirLen;
static char g_logPath[PATH_MAX];
static char g_markPath[PATH_MAX];
static int g_log = -1;
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

/* Declares real_NAME, the next definition of NAME (the C library's).  The
 * address is copied, since ISO C has no cast from an object pointer to a
 * function pointer. */
#define REAL(name) \
  static __typeof__(&name) real_##name; \
  if (!real_##name) { \
    void *next_ = dlsym(RTLD_NEXT, #name); \
    memcpy(&real_##name, &next_, sizeof next_); \
  }

/* ---- locking: one recorded call at a time, across threads and processes */

static void Lock(void) {
  REAL(openat);  /* the log is not a recorded file */
  pthread_mutex_lock(&g_mutex);
  if (g_log < 0) {
    g_log = real_openat(AT_FDCWD, g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (g_log >= 0) flock(g_log, LOCK_EX);
}

static void Unlock(void) {
  if (g_log >= 0) flock(g_log, LOCK_UN);
  pthread_mutex_unlock(&g_mutex);
}

/* A forked child reopens the log: flock locks belong to the open file, which
 * the child would otherwise share with its parent. */
static void BeforeFork(void) { pthread_mutex_lock(&g_mutex); }
static void AfterForkParent(void) { pthread_mutex_unlock(&g_mutex); }
static void AfterForkChild(void) {
  if (g_log >= 0) close(g_log);
  g_log = -1;
  pthread_mutex_unlock(&g_mutex);
}

__attribute__((constructor)) static void Init(void) {
  const char *dir = getenv("VYPAK_CRASH_DIR");
  const char *log = getenv("VYPAK_CRASH_LOG");
  const char *mark = getenv("VYPAK_CRASH_MARK");
  if (!dir || !log || !realpath(dir, g_dir)) {
    g_dir[0] = 0;
    return;
  }
  g_dirLen = strlen(g_dir);
  snprintf(g_logPath, sizeof g_logPath, "%s", log);
  if (mark) snprintf(g_markPath, sizeof g_markPath, "%s", mark);
  pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);
}

/* ---- which files are recorded */

static int Below(const char *canonical) {
  return g_dirLen && strncmp(canonical, g_dir, g_dirLen) == 0 &&
         (canonical[g_dirLen] == 0 || canonical[g_dirLen] == '/');
}

/* True when descriptor fd is a file below the folder (also one unlinked or
 * not yet linked, which /proc shows as "PATH (deleted)"). */
static int FdTracked(int fd) {
  if (!g_dirLen || fd < 0) return 0;
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = 0;
  return Below(target);
}

/* The place a path names: its folder, canonical, with that folder's identity,
 * and its last component. */
struct Place {
  char folder[PATH_MAX];
  char name[NAME_MAX + 1];
  struct stat folderStat;
};

/* (dirfd, path) as an absolute path, not resolved; false on failure. */
static int Absolute(int dirfd, const char *path, char *out, size_t size) {
  if (path[0] == '/') return snprintf(out, size, "%s", path) < (int)size;
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) return 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return 0;
    base[n] = 0;
  }
  return snprintf(out, size, "%s/%s", base, path) < (int)size;
}

/* Resolves (dirfd, path) to a place below the folder; false when it is not
 * below it or cannot be resolved. */
static int Resolve(int dirfd, const char *path, struct Place *place) {
  if (!g_dirLen || !path || !*path) return 0;
  char copy[PATH_MAX];
  if (snprintf(copy, sizeof copy, "%s", path) >= (int)sizeof copy) return 0;
  size_t len = strlen(copy);
  while (len > 1 && copy[len - 1] == '/') copy[--len] = 0;
  char *slash = strrchr(copy, '/');
  const char *parent = ".";
  if (slash) {
    *slash = 0;
    parent = slash == copy ? "/" : copy;
    snprintf(place->name, sizeof place->name, "%s", slash + 1);
  } else {
    snprintf(place->name, sizeof place->name, "%s", copy);
  }
  char joined[2 * PATH_MAX];
  if (!Absolute(dirfd, parent, joined, sizeof joined)) return 0;
  if (!realpath(joined, place->folder) || !Below(place->folder)) return 0;
  return stat(place->folder, &place->folderStat) == 0;
}

/* True when (dirfd, path), followed through links (also /proc/self/fd/N),
 * is an existing file below the folder. */
static int FileBelow(int dirfd, const char *path) {
  char joined[2 * PATH_MAX], canonical[PATH_MAX];
  return g_dirLen && path && *path && Absolute(dirfd, path, joined, sizeof joined) &&
         realpath(joined, canonical) && Below(canonical);
}

/* ---- records */

static void Emit(struct Event *e) {
  const size_t nameLen = e->name ? strlen(e->name) : 0;
  const size_t name2Len = e->name2 ? strlen(e->name2) : 0;
  const size_t size = sizeof e->r + nameLen + name2Len + e->dataLen;
  char *buffer = malloc(size);
  if (!buffer || g_log < 0) {
    free(buffer);
    return;
  }
  e->r.size = (uint32_t)size;
  e->r.pid = (uint32_t)getpid();
  e->r.nameLen = (uint32_t)nameLen;
  e->r.name2Len = (uint32_t)name2Len;
  e->r.dataLen = (uint32_t)e->dataLen;
  char *p = buffer;
  memcpy(p, &e->r, sizeof e->r);
  p += sizeof e->r;
  if (nameLen) memcpy(p, e->name, nameLen);
  p += nameLen;
  if (name2Len) memcpy(p, e->name2, name2Len);
  p += name2Len;
  if (e->dataLen) memcpy(p, e->data, e->dataLen);
  /* One write keeps the record whole among other processes' appends. */
  REAL(write);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = real_write(g_log, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  free(buffer);
}

static void SetFile(struct Event *e, const struct stat *st) {
  e->r.dev = st->st_dev;
  e->r.ino = st->st_ino;
}

static void SetFolder(struct Event *e, const struct Place *p) {
  e->r.dirDev = p->folderStat.st_dev;
  e->r.dirIno = p->folderStat.st_ino;
  e->name = p->name;
}

static void SetFolder2(struct Event *e, const struct Place *p) {
  e->r.dir2Dev = p->folderStat.st_dev;
  e->r.dir2Ino = p->folderStat.st_ino;
  e->name2 = p->name;
}

/* A record about descriptor fd alone. */
static void EmitFd(int fd, uint32_t kind, int64_t off, int64_t len, uint32_t aux,
                   const void *data, size_t dataLen) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  struct Event e = {.r = {.kind = kind, .aux = aux, .off = off, .len = len},
                    .data = data, .dataLen = dataLen};
  SetFile(&e, &st);
  Emit(&e);
}

static void EmitMark(void) {
  struct Event e = {.r = {.kind = kMark}};
  Emit(&e);
}

/* ---- creating and opening */

/* True for an open of $VYPAK_CRASH_MARK, as spelt there. */
static int IsMark(const char *path) {
  return g_markPath[0] && path && strcmp(path, g_markPath) == 0;
}

/* Whether an open with these flags can change storage. */
static int OpenChanges(int flags) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ||
         ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY);
}

/* The open itself, recorded: a created file (named, or unnamed with
 * O_TMPFILE), or an existing one cut by O_TRUNC.  Whether it is below the
 * folder is told by the descriptor, so that a path through a link (such as
 * /proc/self/fd/N) counts too. */
static int RecordedOpen(int dirfd, const char *path, int flags, mode_t mode,
                        int (*real)(int, const char *, int, ...)) {
  if (IsMark(path)) {
    Lock();
    EmitMark();
    Unlock();
  }
  if (!g_dirLen || !OpenChanges(flags)) return real(dirfd, path, flags, mode);
  struct Place place;
  const int named = Resolve(dirfd, path, &place);
  Lock();
  struct stat before, st;
  const int existed = fstatat(dirfd, path, &before, 0) == 0;
  const int fd = real(dirfd, path, flags, mode);
  const int error = errno;
  if (fd >= 0 && FdTracked(fd) && fstat(fd, &st) == 0) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      /* The path names the folder the unnamed file is made in. */
      struct Event e = {.r = {.kind = kCreate, .aux = st.st_mode,
                              .dirDev = before.st_dev, .dirIno = before.st_ino}, .name = ""};
      SetFile(&e, &st);
      Emit(&e);
    } else if (!existed && named) {
      struct Event e = {.r = {.kind = kCreate, .aux = st.st_mode}};
      SetFile(&e, &st);
      SetFolder(&e, &place);
      Emit(&e);
    } else if ((flags & O_TRUNC) && S_ISREG(st.st_mode) && (flags & O_ACCMODE) != O_RDONLY) {
      EmitFd(fd, kTruncate, 0, 0, 0, NULL, 0);
    }
  }
  Unlock();
  errno = error;
  return fd;
}

#define OPEN_MODE(flags, mode) \
  mode_t mode = 0; \
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) { \
    va_list ap; \
    va_start(ap, flags); \
    mode = va_arg(ap, mode_t); \
    va_end(ap); \
  }

#define DEFINE_OPEN(name) \
  int name(const char *path, int flags, ...) { \
    OPEN_MODE(flags, mode); \
    REAL(openat); \
    return RecordedOpen(AT_FDCWD, path, flags, mode, real_openat); \
  }
#define DEFINE_OPENAT(name) \
  int name(int dirfd, const char *path, int flags, ...) { \
    OPEN_MODE(flags, mode); \
    REAL(openat); \
    return RecordedOpen(dirfd, path, flags, mode, real_openat); \
  }
DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

/* The checked forms a program built with _FORTIFY_SOURCE may call. */
static int CheckedOpen(int dirfd, const char *path, int flags) {
  REAL(openat);
  return RecordedOpen(dirfd, path, flags, 0, real_openat);
}
int __open_2(const char *path, int flags) { return CheckedOpen(AT_FDCWD, path, flags); }
int __open64_2(const char *path, int flags) { return CheckedOpen(AT_FDCWD, path, flags); }
int __openat_2(int dirfd, const char *path, int flags) { return CheckedOpen(dirfd, path, flags); }
int __openat64_2(int dirfd, const char *path, int flags) { return CheckedOpen(dirfd, path, flags); }

int creat(const char *path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
int creat64(const char *path, mode_t mode) { return creat(path, mode); }

/* mkstemp and its kin open inside the C library, out of reach of open. */
static int RecordedTemp(char *templ, int fd) {
  struct Place place;
  const int error = errno;
  if (fd >= 0 && Resolve(AT_FDCWD, templ, &place)) {
    struct stat st;
    if (fstat(fd, &st) == 0) {
      struct Event e = {.r = {.kind = kCreate, .aux = st.st_mode}};
      SetFile(&e, &st);
      SetFolder(&e, &place);
      Emit(&e);
    }
  }
  errno = error;
  return fd;
}

#define DEFINE_TEMP(name, params, args) \
  int name params { \
    REAL(name); \
    if (!g_dirLen) return real_##name args; \
    Lock(); \
    const int fd = RecordedTemp(templ, real_##name args); \
    Unlock(); \
    return fd; \
  }
DEFINE_TEMP(mkstemp, (char *templ), (templ))
DEFINE_TEMP(mkstemp64, (char *templ), (templ))
DEFINE_TEMP(mkostemp, (char *templ, int flags), (templ, flags))
DEFINE_TEMP(mkostemp64, (char *templ, int flags), (templ, flags))
DEFINE_TEMP(mkstemps, (char *templ, int suffix), (templ, suffix))
DEFINE_TEMP(mkstemps64, (char *templ, int suffix), (templ, suffix))
DEFINE_TEMP(mkostemps, (char *templ, int suffix, int flags), (templ, suffix, flags))
DEFINE_TEMP(mkostemps64, (char *templ, int suffix, int flags), (templ, suffix, flags))

/* ---- data */

/* Runs `call` (which returns the bytes written) with the lock held when fd is
 * recorded, and logs the bytes at the offset they went to: `offset` when it is
 * >= 0, else where the file position stood before the call. */
#define RECORD_WRITE(fd, offset, call, gather) \
  do { \
    if (!FdTracked(fd)) return call; \
    Lock(); \
    const ssize_t n = call; \
    const int error = errno; \
    if (n > 0) { \
      const off_t at = (offset) >= 0 ? (off_t)(offset) : lseek(fd, 0, SEEK_CUR) - n; \
      gather; \
    } \
    Unlock(); \
    errno = error; \
    return n; \
  } while (0)

ssize_t write(int fd, const void *buf, size_t count) {
  REAL(write);
  RECORD_WRITE(fd, -1, real_write(fd, buf, count),
               EmitFd(fd, kWrite, at, n, 0, buf, (size_t)n));
}

#define DEFINE_PWRITE(name) \
  ssize_t name(int fd, const void *buf, size_t count, off_t offset) { \
    REAL(name); \
    RECORD_WRITE(fd, offset, real_##name(fd, buf, count, offset), \
                 EmitFd(fd, kWrite, at, n, 0, buf, (size_t)n)); \
  }
DEFINE_PWRITE(pwrite)
DEFINE_PWRITE(pwrite64)

/* The first n bytes of an I/O vector, as one block. */
static void EmitVector(int fd, off_t at, const struct iovec *iov, int iovcnt, size_t n) {
  char *data = malloc(n ? n : 1);
  if (!data) return;
  size_t done = 0;
  for (int i = 0; i < iovcnt && done < n; ++i) {
    const size_t piece = iov[i].iov_len < n - done ? iov[i].iov_len : n - done;
    memcpy(data + done, iov[i].iov_base, piece);
    done += piece;
  }
  EmitFd(fd, kWrite, at, (int64_t)n, 0, data, n);
  free(data);
}

ssize_t writev(int fd, const struct iovec *iov, int iovcnt) {
  REAL(writev);
  RECORD_WRITE(fd, -1, real_writev(fd, iov, iovcnt), EmitVector(fd, at, iov, iovcnt, (size_t)n));
}

#define DEFINE_PWRITEV(name) \
  ssize_t name(int fd, const struct iovec *iov, int iovcnt, off_t offset) { \
    REAL(name); \
    RECORD_WRITE(fd, offset, real_##name(fd, iov, iovcnt, offset), \
                 EmitVector(fd, at, iov, iovcnt, (size_t)n)); \
  }
DEFINE_PWRITEV(pwritev)
DEFINE_PWRITEV(pwritev64)

#define DEFINE_PWRITEV2(name) \
  ssize_t name(int fd, const struct iovec *iov, int iovcnt, off_t offset, int flags) { \
    REAL(name); \
    RECORD_WRITE(fd, offset, real_##name(fd, iov, iovcnt, offset, flags), \
                 EmitVector(fd, at, iov, iovcnt, (size_t)n)); \
  }
DEFINE_PWRITEV2(pwritev2)
DEFINE_PWRITEV2(pwritev64v2)

/* Bytes copied inside the kernel are read back from the source: `from` is
 * where the copy started in it (-1: before its position at the end). */
static void EmitCopied(int in, off_t from, int out, off_t at, size_t n) {
  if (from < 0) from = lseek(in, 0, SEEK_CUR) - (off_t)n;
  char *data = malloc(n ? n : 1);
  if (!data) return;
  if (pread(in, data, n, from) == (ssize_t)n) EmitFd(out, kWrite, at, (int64_t)n, 0, data, n);
  free(data);
}

ssize_t copy_file_range(int in, off_t *inOff, int out, off_t *outOff, size_t len,
                        unsigned flags) {
  REAL(copy_file_range);
  const off_t from = inOff ? *inOff : -1;
  const off_t to = outOff ? *outOff : -1;
  RECORD_WRITE(out, to, real_copy_file_range(in, inOff, out, outOff, len, flags),
               EmitCopied(in, from, out, at, (size_t)n));
}

#define DEFINE_SENDFILE(name, offType) \
  ssize_t name(int out, int in, offType *offset, size_t count) { \
    REAL(name); \
    const off_t from = offset ? (off_t)*offset : -1; \
    RECORD_WRITE(out, -1, real_##name(out, in, offset, count), \
                 EmitCopied(in, from, out, at, (size_t)n)); \
  }
DEFINE_SENDFILE(sendfile, off_t)
DEFINE_SENDFILE(sendfile64, off64_t)

/* ---- size */

/* Runs `call` (returning 0 on success) with the lock held when fd is recorded,
 * then `record`. */
#define RECORD_FD_CALL(fd, call, record) \
  do { \
    if (!FdTracked(fd)) return call; \
    Lock(); \
    const int rc = call; \
    const int error = errno; \
    if (rc == 0) record; \
    Unlock(); \
    errno = error; \
    return rc; \
  } while (0)

#define DEFINE_FTRUNCATE(name) \
  int name(int fd, off_t length) { \
    REAL(name); \
    RECORD_FD_CALL(fd, real_##name(fd, length), EmitFd(fd, kTruncate, 0, length, 0, NULL, 0)); \
  }
DEFINE_FTRUNCATE(ftruncate)
DEFINE_FTRUNCATE(ftruncate64)

#define DEFINE_FALLOCATE(name) \
  int name(int fd, int mode, off_t offset, off_t len) { \
    REAL(name); \
    RECORD_FD_CALL(fd, real_##name(fd, mode, offset, len), \
                   EmitFd(fd, kFallocate, offset, len, (uint32_t)mode, NULL, 0)); \
  }
DEFINE_FALLOCATE(fallocate)
DEFINE_FALLOCATE(fallocate64)

#define DEFINE_POSIX_FALLOCATE(name) \
  int name(int fd, off_t offset, off_t len) { \
    REAL(name); \
    RECORD_FD_CALL(fd, real_##name(fd, offset, len), \
                   EmitFd(fd, kFallocate, offset, len, 0, NULL, 0)); \
  }
DEFINE_POSIX_FALLOCATE(posix_fallocate)
DEFINE_POSIX_FALLOCATE(posix_fallocate64)

/* ---- flushes */

static void EmitFlush(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0) EmitFd(fd, S_ISDIR(st.st_mode) ? kDirSync : kFsync, 0, 0, 0, NULL, 0);
}

int fsync(int fd) {
  REAL(fsync);
  RECORD_FD_CALL(fd, real_fsync(fd), EmitFlush(fd));
}

int fdatasync(int fd) {
  REAL(fdatasync);
  RECORD_FD_CALL(fd, real_fdatasync(fd), EmitFlush(fd));
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  REAL(sync_file_range);
  RECORD_FD_CALL(fd, real_sync_file_range(fd, offset, nbytes, flags),
                 EmitFd(fd, kRangeSync, offset, nbytes, flags, NULL, 0));
}

static void EmitSync(void) {
  struct Event e = {.r = {.kind = kSync}};
  Emit(&e);
}

void sync(void) {
  REAL(sync);
  if (!g_dirLen) {
    real_sync();
    return;
  }
  Lock();
  real_sync();
  EmitSync();
  Unlock();
}

int syncfs(int fd) {
  REAL(syncfs);
  if (!g_dirLen) return real_syncfs(fd);
  Lock();
  const int rc = real_syncfs(fd);
  const int error = errno;
  if (rc == 0) EmitSync();
  Unlock();
  errno = error;
  return rc;
}

/* ---- calls on paths */

/* Runs `call` with the lock held when the place (dirfd, path) is below the
 * folder, after `before` (which may look at the place first) and, on success,
 * `record`.  `place` is a struct Place. */
#define RECORD_PATH_CALL(dirfd, path, place, call, before, record) \
  do { \
    struct Place place; \
    if (!Resolve(dirfd, path, &place)) return call; \
    Lock(); \
    before; \
    const int rc = call; \
    const int error = errno; \
    if (rc == 0) record; \
    Unlock(); \
    errno = error; \
    return rc; \
  } while (0)

static void EmitPathFile(uint32_t kind, const struct Place *place, const struct stat *st,
                         uint32_t aux, const char *name2) {
  struct Event e = {.r = {.kind = kind, .aux = aux}, .name2 = name2};
  SetFile(&e, st);
  SetFolder(&e, place);
  Emit(&e);
}

/* Runs `call` on the file at `path`, with the lock held when it is below the
 * folder, and on success logs a record of `kind_` about it. */
#define RECORD_FILE_CALL(dirfd, path, call, kind_, len_, aux_) \
  do { \
    if (!FileBelow(dirfd, path)) return call; \
    Lock(); \
    const int rc = call; \
    const int error = errno; \
    struct stat st; \
    if (rc == 0 && fstatat(dirfd, path, &st, 0) == 0) { \
      struct Event e = {.r = {.kind = kind_, .aux = aux_, .len = len_}}; \
      SetFile(&e, &st); \
      Emit(&e); \
    } \
    Unlock(); \
    errno = error; \
    return rc; \
  } while (0)

#define DEFINE_TRUNCATE(name) \
  int name(const char *path, off_t length) { \
    REAL(name); \
    RECORD_FILE_CALL(AT_FDCWD, path, real_##name(path, length), kTruncate, length, 0); \
  }
DEFINE_TRUNCATE(truncate)
DEFINE_TRUNCATE(truncate64)

static int RecordedRename(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
                          unsigned flags, int (*call)(int, const char *, int, const char *,
                                                      unsigned)) {
  struct Place from, to;
  const int fromBelow = Resolve(olddirfd, oldpath, &from);
  const int toBelow = Resolve(newdirfd, newpath, &to);
  if (!fromBelow && !toBelow) return call(olddirfd, oldpath, newdirfd, newpath, flags);
  Lock();
  struct stat moved, replaced;
  const int known = fstatat(olddirfd, oldpath, &moved, AT_SYMLINK_NOFOLLOW) == 0;
  const int hadTarget = fstatat(newdirfd, newpath, &replaced, AT_SYMLINK_NOFOLLOW) == 0;
  const int rc = call(olddirfd, oldpath, newdirfd, newpath, flags);
  const int error = errno;
  if (rc == 0 && known) {
    struct Event e = {.r = {.kind = kRename, .aux = flags,
                            .off = hadTarget ? (int64_t)replaced.st_ino : 0}};
    SetFile(&e, &moved);
    if (fromBelow) SetFolder(&e, &from);
    if (toBelow) SetFolder2(&e, &to);
    Emit(&e);
  }
  Unlock();
  errno = error;
  return rc;
}

static int CallRenameat2(int a, const char *b, int c, const char *d, unsigned flags) {
  REAL(renameat2);
  return real_renameat2(a, b, c, d, flags);
}

static int CallRenameat(int a, const char *b, int c, const char *d, unsigned flags) {
  (void)flags;
  REAL(renameat);
  return real_renameat(a, b, c, d);
}

static int CallRename(int a, const char *b, int c, const char *d, unsigned flags) {
  (void)a, (void)c, (void)flags;
  REAL(rename);
  return real_rename(b, d);
}

int rename(const char *oldpath, const char *newpath) {
  return RecordedRename(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0, CallRename);
}

int renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
  return RecordedRename(olddirfd, oldpath, newdirfd, newpath, 0, CallRenameat);
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
              unsigned flags) {
  return RecordedRename(olddirfd, oldpath, newdirfd, newpath, flags, CallRenameat2);
}

int linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags) {
  REAL(linkat);
  struct stat st;
  struct Place to;
  if (!Resolve(newdirfd, newpath, &to)) {
    return real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
  }
  Lock();
  /* The file linked: a descriptor's own file with AT_EMPTY_PATH, else the
   * file the old path names (following it with AT_SYMLINK_FOLLOW, as for
   * /proc/self/fd/N). */
  const int known = (flags & AT_EMPTY_PATH) && !*oldpath
                        ? fstat(olddirfd, &st) == 0
                        : fstatat(olddirfd, oldpath, &st,
                                  (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  const int rc = real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
  const int error = errno;
  if (rc == 0 && known) {
    struct Event e = {.r = {.kind = kLink}};
    SetFile(&e, &st);
    SetFolder2(&e, &to);
    Emit(&e);
  }
  Unlock();
  errno = error;
  return rc;
}

int link(const char *oldpath, const char *newpath) {
  return linkat(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

int unlinkat(int dirfd, const char *path, int flags) {
  REAL(unlinkat);
  struct stat st;
  RECORD_PATH_CALL(dirfd, path, place, real_unlinkat(dirfd, path, flags),
                   int known = fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0,
                   if (known) EmitPathFile((flags & AT_REMOVEDIR) ? kRmdir : kUnlink, &place,
                                           &st, 0, NULL));
}

int unlink(const char *path) { return unlinkat(AT_FDCWD, path, 0); }
int rmdir(const char *path) { return unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }

int mkdirat(int dirfd, const char *path, mode_t mode) {
  REAL(mkdirat);
  struct stat st;
  RECORD_PATH_CALL(dirfd, path, place, real_mkdirat(dirfd, path, mode), (void)0,
                   if (fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0)
                       EmitPathFile(kMkdir, &place, &st, st.st_mode, NULL));
}

int mkdir(const char *path, mode_t mode) { return mkdirat(AT_FDCWD, path, mode); }

int symlinkat(const char *target, int dirfd, const char *path) {
  REAL(symlinkat);
  struct stat st;
  RECORD_PATH_CALL(dirfd, path, place, real_symlinkat(target, dirfd, path), (void)0,
                   if (fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0)
                       EmitPathFile(kSymlink, &place, &st, 0, target));
}

int symlink(const char *target, const char *path) { return symlinkat(target, AT_FDCWD, path); }

int fchmodat(int dirfd, const char *path, mode_t mode, int flags) {
  REAL(fchmodat);
  RECORD_FILE_CALL(dirfd, path, real_fchmodat(dirfd, path, mode, flags), kChmod, 0, mode);
}

int chmod(const char *path, mode_t mode) { return fchmodat(AT_FDCWD, path, mode, 0); }

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  RECORD_FD_CALL(fd, real_fchmod(fd, mode), EmitFd(fd, kChmod, 0, 0, mode, NULL, 0));
}
