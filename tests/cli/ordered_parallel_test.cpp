// Parallel work handed on in order: the order holds whatever the timing,
// workers stay within their window, and a failure stops the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/ordered_parallel.h"

namespace vypak::cli {
namespace {

TEST(OrderedParallel, EmitsInIndexOrderWhateverTheTiming) {
  struct Case {
    size_t count;
    unsigned threads;
    size_t window;
  };
  for (const Case c : {Case{0, 4, 16}, Case{1, 4, 16}, Case{100, 1, 16}, Case{1000, 8, 8},
                       Case{1000, 8, 3}, Case{5000, 16, 4096}}) {
    std::vector<size_t> seen;
    OrderedParallel<size_t>(
        c.count, c.threads,
        [](size_t i) {
          // Later indices often finish first.
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          return i;
        },
        [&](size_t i) { seen.push_back(i); }, c.window);
    ASSERT_EQ(seen.size(), c.count) << c.count << " on " << c.threads;
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
  }
}

TEST(OrderedParallel, ResultsWaitingStayBounded) {
  constexpr size_t kWindow = 32;
  std::atomic<size_t> emitted{0};
  std::atomic<size_t> furthest{0};
  OrderedParallel<size_t>(
      2000, 8,
      [&](size_t i) {
        const size_t ahead = i - std::min(i, emitted.load());
        size_t seen = furthest.load();
        while (ahead > seen && !furthest.compare_exchange_weak(seen, ahead)) {
        }
        return i;
      },
      [&](size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        ++emitted;
      },
      kWindow);
  // `window` ahead of the results taken, which run at most `window` ahead
  // of the ones emitted.
  EXPECT_LE(furthest.load(), 2 * kWindow);
}

TEST(OrderedParallel, AFailureStopsTheRunAndIsRethrown) {
  for (const bool inWork : {true, false}) {
    std::atomic<size_t> started{0};
    size_t emitted = 0;
    EXPECT_THROW(OrderedParallel<int>(
                     100000, 8,
                     [&](size_t i) {
                       ++started;
                       if (inWork && i == 50) throw std::runtime_error("work");
                       return 0;
                     },
                     [&](int) {
                       if (!inWork && emitted == 50) throw std::runtime_error("emit");
                       ++emitted;
                     },
                     64),
                 std::runtime_error);
    EXPECT_LE(emitted, 50u);
    EXPECT_LT(started.load(), 100000u);
  }
}

}  // namespace
}  // namespace vypak::cli
