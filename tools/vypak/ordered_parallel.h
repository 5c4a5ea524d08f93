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
#include <vector>

namespace vypak::cli {

// Calls `work(i)` for every i below `count`, on up to `threads` threads, and
// `emit(result)` on the calling thread for i = 0, 1, 2, ... in order.  Workers
// run at most `window` indices ahead of the one emitted last, so memory stays
// bounded however many there are.  An exception in `work` or `emit` stops the
// run and is rethrown here once every thread has finished.
template <typename Result, typename Work, typename Emit>
void OrderedParallel(size_t count, unsigned threads, Work work, Emit emit, size_t window = 4096) {
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(
                                                         std::min<size_t>(count, 1024))));
  window = std::max<size_t>(window, threads);
  std::vector<std::optional<Result>> slots(std::min(count, window));
  std::mutex mutex;
  std::condition_variable ready, room;
  size_t next = 0;     // the next index to hand to a worker
  size_t emitted = 0;  // indices below this are emitted
  bool stop = false;
  std::exception_ptr failure;

  const auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [&] { return stop || next >= count || next < emitted + window; });
        if (stop || next >= count) return;
        i = next++;
      }
      try {
        Result result = work(i);
        std::lock_guard<std::mutex> lock(mutex);
        slots[i % slots.size()] = std::move(result);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        room.notify_all();
      }
      ready.notify_one();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  try {
    while (emitted < count) {
      std::optional<Result> result;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return stop || slots[emitted % slots.size()].has_value(); });
        if (stop) break;
        result = std::move(slots[emitted % slots.size()]);
        slots[emitted % slots.size()].reset();
        ++emitted;
      }
      room.notify_all();
      emit(std::move(*result));
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = std::current_exception();
    stop = true;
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
