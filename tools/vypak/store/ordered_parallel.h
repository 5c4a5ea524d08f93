// Runs one piece of work per index on all cores and hands the results on
// in index order, as soon as each is ready: the output of a parallel run is
// the same as that of a serial one.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vypak::cli {

namespace detail {
// Gives the calling thread a table of file descriptors of its own (Linux):
// threads that each open and close many files would otherwise meet on the
// lock of the process's one table at every open and close.  Such a thread
// sees no descriptor the others open after this, which work that opens and
// closes its own files never needs.  Where this is not possible the thread
// goes on with the process's table.
inline void UseOwnFileTable() {
#if defined(__linux__) && defined(CLONE_FILES)
  (void)::unshare(CLONE_FILES);
#endif
}
}  // namespace detail

// Calls `work(i)` for every i below `count`, on up to `threads` threads (the
// caller's among them), and `emit(result)` on the calling thread for i = 0,
// 1, 2, ... in order.  Indices are taken in blocks, and the caller takes
// every result that is ready at once, so that the threads meet on the lock
// once a block rather than once an index; the caller works on a block
// itself whenever the next result is not ready, so `threads` threads keep
// `threads` CPUs busy.  The other threads open files through descriptor
// tables of their own (see UseOwnFileTable).  Work runs at most `window` indices ahead of the
// results the caller has taken, so at most 2 * window results wait at any
// time, however many there are.  An exception in `work` or `emit` stops the
// run and is rethrown here once every thread has finished.
template <typename Result, typename Work, typename Emit>
void OrderedParallel(size_t count, unsigned threads, Work work, Emit emit, size_t window = 4096) {
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(
                                                         std::min<size_t>(count, 1024))));
  const size_t block = std::clamp<size_t>(window / (4 * size_t{threads}), 1, 64);
  window = std::max(window, block * threads);
  std::vector<std::optional<Result>> slots(std::min(count, window));
  std::mutex mutex;
  std::condition_variable ready, room;
  size_t next = 0;     // the next index to hand out
  size_t emitted = 0;  // indices below this are taken by the caller
  bool callerWaiting = false;
  unsigned workersWaiting = 0;
  bool stop = false;
  std::exception_ptr failure;

  const auto fail = [&](std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = e;
    stop = true;
    room.notify_all();
    ready.notify_one();
  };
  const auto haveWork = [&] { return next < count && next < emitted + window; };
  // Runs the block from `next` with the lock released; false after a failure.
  std::vector<Result> done;  // the caller's; each worker has its own
  const auto runBlock = [&](std::unique_lock<std::mutex>& lock, std::vector<Result>& results) {
    const size_t first = next;
    const size_t last = std::min({count, first + block, emitted + window});
    next = last;
    lock.unlock();
    try {
      results.clear();
      for (size_t i = first; i < last; ++i) results.push_back(work(i));
    } catch (...) {
      fail(std::current_exception());
      lock.lock();
      return false;
    }
    lock.lock();
    for (size_t i = first; i < last; ++i) slots[i % slots.size()] = std::move(results[i - first]);
    // The caller waits for the result at `emitted`, which only a block that
    // starts there holds.
    if (callerWaiting && first == emitted) ready.notify_one();
    return true;
  };

  const auto worker = [&] {
    detail::UseOwnFileTable();
    std::vector<Result> results;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++workersWaiting;
      room.wait(lock, [&] { return stop || next >= count || haveWork(); });
      --workersWaiting;
      if (stop || next >= count) return;
      if (!runBlock(lock, results)) return;
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  std::vector<Result> batch;
  try {
    std::unique_lock<std::mutex> lock(mutex);
    while (emitted < count && !stop) {
      if (!slots[emitted % slots.size()].has_value()) {
        if (haveWork()) {
          runBlock(lock, done);
        } else {
          callerWaiting = true;
          ready.wait(lock, [&] { return stop || slots[emitted % slots.size()].has_value(); });
          callerWaiting = false;
        }
        continue;
      }
      batch.clear();
      while (emitted < count && slots[emitted % slots.size()].has_value()) {
        batch.push_back(std::move(*slots[emitted % slots.size()]));
        slots[emitted % slots.size()].reset();
        ++emitted;
      }
      if (workersWaiting > 0) room.notify_all();
      lock.unlock();
      for (Result& result : batch) emit(std::move(result));
      lock.lock();
    }
  } catch (...) {
    fail(std::current_exception());
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  room.notify_all();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vypak::cli
