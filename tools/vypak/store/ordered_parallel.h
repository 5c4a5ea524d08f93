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

namespace vypak::cli {

// Calls `work(i)` for every i below `count`, on up to `threads` threads, and
// `emit(result)` on the calling thread for i = 0, 1, 2, ... in order.  Workers
// take indices in blocks, and the caller takes every result that is ready at
// once, so that the threads meet on the lock once a block rather than once
// an index.  Workers run at most `window` indices ahead of the results the
// caller has taken, so at most 2 * window results wait at any time, however
// many there are.  An exception in
// `work` or `emit` stops the run and is rethrown here once every thread has
// finished.
template <typename Result, typename Work, typename Emit>
void OrderedParallel(size_t count, unsigned threads, Work work, Emit emit, size_t window = 4096) {
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(
                                                         std::min<size_t>(count, 1024))));
  const size_t block = std::clamp<size_t>(window / (4 * size_t{threads}), 1, 16);
  window = std::max(window, block * threads);
  std::vector<std::optional<Result>> slots(std::min(count, window));
  std::mutex mutex;
  std::condition_variable ready, room;
  size_t next = 0;     // the next index to hand to a worker
  size_t emitted = 0;  // indices below this are emitted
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

  const auto worker = [&] {
    std::vector<Result> done;
    for (;;) {
      size_t first, last;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++workersWaiting;
        room.wait(lock, [&] { return stop || next >= count || next < emitted + window; });
        --workersWaiting;
        if (stop || next >= count) return;
        first = next;
        last = std::min({count, first + block, emitted + window});
        next = last;
      }
      try {
        done.clear();
        for (size_t i = first; i < last; ++i) done.push_back(work(i));
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      std::lock_guard<std::mutex> lock(mutex);
      for (size_t i = first; i < last; ++i) slots[i % slots.size()] = std::move(done[i - first]);
      if (callerWaiting) ready.notify_one();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  std::vector<Result> batch;
  try {
    while (emitted < count) {
      batch.clear();
      {
        std::unique_lock<std::mutex> lock(mutex);
        callerWaiting = true;
        ready.wait(lock, [&] { return stop || slots[emitted % slots.size()].has_value(); });
        callerWaiting = false;
        if (stop) break;
        while (emitted < count && slots[emitted % slots.size()].has_value()) {
          batch.push_back(std::move(*slots[emitted % slots.size()]));
          slots[emitted % slots.size()].reset();
          ++emitted;
        }
        if (workersWaiting > 0) room.notify_all();
      }
      for (Result& result : batch) emit(std::move(result));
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
