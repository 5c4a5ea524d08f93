// The progress bar's text: amounts, rate and time left at the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "text/progress.h"

namespace vypak::cli {
namespace {

// Checks the text that ProgressLine makes from bytes done, total, seconds and terminal width, by
// comparing whole lines. The first table leaves the width at its default and varies the amounts;
// the second keeps one transfer and narrows the terminal. The last test looks only at whether a
// ProgressBar becomes active. The constant is 64 bits wide because products such as 4095 * kMiB do
// not fit a 32-bit int.
constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(ProgressLine, Table) {
  struct Case {
    const char* name;
    uint64_t done, total;
    double seconds;
    const char* line;
  };
  // Percent and bar cells round down: 64 of 4095 MiB is 1.56%, shown as 1% with no cell filled.
  // The 4031 MiB left at 1 MiB/s take 4031 seconds, or 1:07:11. Excess bytes are dropped before
  // the rate is taken, so 120 of 100 MiB in 4 seconds gives 25 MiB/s, not 30.
  const Case cases[] = {
      {"nothing done yet", 0, 100 * kMiB, 0.0,
       "[--------------------]   0%  0 B of 100.0 MiB  -- /s  -- left"},
      {"too early for a rate", 10 * kMiB, 100 * kMiB, 0.2,
       "[##------------------]  10%  10.0 MiB of 100.0 MiB  -- /s  -- left"},
      {"rate and time left", 410 * kMiB, 1024 * kMiB, 2.0,
       "[########------------]  40%  410.0 MiB of 1.00 GiB  205.0 MiB/s  0:03 left"},
      {"hours left", 64 * kMiB, 4095 * kMiB, 64.0,
       "[--------------------]   1%  64.0 MiB of 4.00 GiB  1.00 MiB/s  1:07:11 left"},
      {"done", 100 * kMiB, 100 * kMiB, 4.0,
       "[####################] 100%  100.0 MiB of 100.0 MiB  25.0 MiB/s  0:00 left"},
      {"more than the total counts as the total", 120 * kMiB, 100 * kMiB, 4.0,
       "[####################] 100%  100.0 MiB of 100.0 MiB  25.0 MiB/s  0:00 left"},
      {"nothing to do", 0, 0, 1.0, "[####################] 100%  0 B of 0 B  -- /s  -- left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine(c.done, c.total, c.seconds), c.line) << c.name;
  }
}

// Narrower terminals: the line stays short of the last column, losing
// first bar cells, then the rate, the bar, the amounts and the time left.
TEST(ProgressLine, FitsTheColumns) {
  struct Case {
    size_t columns;
    const char* line;
  };
  // The full line is 74 characters, so it needs 75 columns. The bar shrinks to 10 cells at 65
  // columns; at 64 the rate goes instead, which makes room for all 20 cells again.
  const Case cases[] = {
      {80, "[########------------]  40%  410.0 MiB of 1.00 GiB  205.0 MiB/s  0:03 left"},
      {75, "[########------------]  40%  410.0 MiB of 1.00 GiB  205.0 MiB/s  0:03 left"},
      {74, "[#######------------]  40%  410.0 MiB of 1.00 GiB  205.0 MiB/s  0:03 left"},
      {65, "[####------]  40%  410.0 MiB of 1.00 GiB  205.0 MiB/s  0:03 left"},
      {64, "[########------------]  40%  410.0 MiB of 1.00 GiB  0:03 left"},
      {52, "[####------]  40%  410.0 MiB of 1.00 GiB  0:03 left"},
      {51, " 40%  410.0 MiB of 1.00 GiB  0:03 left"},
      {40, " 40%  410.0 MiB of 1.00 GiB  0:03 left"},
      {39, " 40%  410.0 MiB of 1.00 GiB  0:03 left"},
      {38, " 40%  0:03 left"},
      {16, " 40%  0:03 left"},
      {15, " 40%"},
      {5, " 40%"},
      {4, ""},
      {0, ""},
  };
  for (const Case& c : cases) {
    const std::string line = ProgressLine(410 * kMiB, 1024 * kMiB, 2.0, c.columns);
    EXPECT_EQ(line, c.line) << c.columns << " columns";
    // With 0 columns the empty line has size 0, and 0 < 0 would fail, so the bound is at least 1.
    EXPECT_LT(line.size(), std::max<size_t>(c.columns, 1)) << c.columns << " columns";
  }
}

// Each condition is tried alone: quiet at a size that reaches the threshold, then not quiet at one
// byte below it.
TEST(ProgressBar, QuietOrSmallIsNeverActive) {
  EXPECT_FALSE(ProgressBar(kProgressThreshold, true).active());
  EXPECT_FALSE(ProgressBar(kProgressThreshold - 1, false).active());
}

}  // namespace
}  // namespace vypak::cli
