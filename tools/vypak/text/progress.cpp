/*
 * Shows the progress of a copy as one line on stderr, redrawn in place with carriage returns.
 * ProgressLine turns byte counts, seconds and a width into text; ProgressBar decides when to draw
 * it and blanks it at the end; FileSizeWatcher feeds a bar from its own thread by polling a file's
 * size. The bar's mutex lets Update and Finish come from different threads. Outside Windows, the
 * bars share one SIGWINCH handler and flag, installed for the first bar and removed with the last.
 * A watcher holds a reference to its bar, so it must be destroyed first.
 */
#include "text/progress.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <io.h>
#  include <windows.h>
#else
#  include <signal.h>
#  include <sys/ioctl.h>
#  include <unistd.h>
#endif

namespace vypak::cli {
namespace {

// Both the least time between redraws at an unchanged width and the watcher's polling period.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Before this, a rate says more about start-up than about the copy.
constexpr double kFirstRateSeconds = 0.5;

// Divides by 1024 until the number is below 1024 or the unit is TiB, where larger amounts stay.
// 1536 gives "1.50 KiB"; ten times 1024 gives "10.0 KiB", with one decimal from 10 up.
std::string Amount(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, bytes < 10 ? "%.2f %s" : "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

std::string Duration(double seconds) {
  // Rounds to the nearest second: 3.4 gives "0:03", and 3725 gives "1:02:05". The cast needs a
  // value that is not negative.
  const auto total = static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned>(total / 60 % 60), static_cast<unsigned>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(total / 60),
                  static_cast<unsigned>(total % 60));
  }
  return text;
}

bool IsTerminal(FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) == 1;
#endif
}

// The parts of a bar's text.
struct Parts {
  double fraction;
  std::string percent;  // " 40%"
  std::string amounts;  // "410.0 MiB of 1.00 GiB"
  std::string rate;     // "205.0 MiB/s" or "-- /s"
  std::string left;     // "0:03 left" or "-- left"
};

Parts PartsOf(uint64_t done, uint64_t total, double seconds) {
  // A count beyond the total would show over 100% and make total - done wrap around below.
  done = std::min(done, total);
  Parts p;
  // An empty total counts as complete, which avoids dividing by zero.
  p.fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  char percent[8];
  // Cut, not rounded: 999 of 1000 bytes shows 99%. The fixed width keeps the text after it from
  // shifting.
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(p.fraction * 100));
  p.percent = percent;
  p.amounts = Amount(static_cast<double>(done)) + " of " + Amount(static_cast<double>(total));
  // With nothing done the rate would be 0, and the time left a division by it.
  if (seconds < kFirstRateSeconds || done == 0) {
    p.rate = "-- /s";
    p.left = "-- left";
  } else {
    // The average since the start. 410 MiB of 1 GiB after 2 seconds gives 205 MiB/s, and the other
    // 614 MiB then take about 3 seconds: "0:03 left".
    const double rate = static_cast<double>(done) / seconds;
    p.rate = Amount(rate) + "/s";
    p.left = Duration(static_cast<double>(total - done) / rate) + " left";
  }
  return p;
}

// "[####------] " with `cells` cells.
std::string Cells(double fraction, size_t cells) {
  // Rounded down: 410 MiB of 1 GiB fills 8 of 20 cells. A fraction above 1 would make cells -
  // filled wrap around.
  const auto filled = static_cast<size_t>(fraction * static_cast<double>(cells));
  std::string bar(1, '[');
  bar.append(filled, '#').append(cells - filled, '-').append("] ");
  return bar;
}

#if !defined(_WIN32)
// Set by SIGWINCH while a bar is shown: the terminal's width may have
// changed.
std::atomic<bool> gResized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
// Guards the count and the saved action, which bars on different threads may change.
std::mutex gResizeMutex;
int gResizeWatchers = 0;
struct sigaction gFormerResizeAction;

// Does no more than store to a lock-free atomic, as little else is allowed in a signal handler.
void OnResize(int) { gResized.store(true); }

void WatchResizes() {
  std::lock_guard<std::mutex> lock(gResizeMutex);
  // Installing twice would save OnResize itself as the former action, and the last bar would then
  // put it back instead of the program's own.
  if (gResizeWatchers++ > 0) return;
  gResized.store(false);
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // no call of the copy fails with EINTR
  sigaction(SIGWINCH, &action, &gFormerResizeAction);
}

void UnwatchResizes() {
  std::lock_guard<std::mutex> lock(gResizeMutex);
  if (--gResizeWatchers == 0) sigaction(SIGWINCH, &gFormerResizeAction, nullptr);
}
#endif

}  // namespace

bool StderrIsTerminal() { return IsTerminal(stderr); }

bool StdoutIsTerminal() { return IsTerminal(stdout); }

size_t StderrColumns() {
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) &&
      info.srWindow.Right >= info.srWindow.Left) {
    // Both edges are inclusive: 0 to 119 is 120 columns. The visible window counts, not the wider
    // buffer behind it.
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left) + 1;
  }
#else
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

std::string ProgressLine(uint64_t done, uint64_t total, double seconds) {
  // So wide a limit lets the fullest form fit.
  return ProgressLine(done, total, seconds, SIZE_MAX);
}

// Tries forms from fullest to barest and returns the first that fits, leaving the last column
// free. In the example of 410 MiB of 1 GiB, the fullest text has 51 characters: 80 columns give 20
// cells and 70 give 15. At 60 the rate is dropped, which leaves room for 18.
std::string ProgressLine(uint64_t done, uint64_t total, double seconds, size_t columns) {
  constexpr size_t kMostCells = 20, kFewestCells = 10;
  const Parts p = PartsOf(done, total, seconds);
  const size_t limit = columns == 0 ? 0 : columns - 1;
  // With a bar: as many cells as fit, up to 20, with the rate or without.
  for (const std::string& rest : {p.percent + "  " + p.amounts + "  " + p.rate + "  " + p.left,
                                  p.percent + "  " + p.amounts + "  " + p.left}) {
    const size_t frame = rest.size() + 3;  // "[", "] "
    if (limit >= frame + kFewestCells) {
      return Cells(p.fraction, std::min(kMostCells, limit - frame)) + rest;
    }
  }
  for (const std::string& line : {p.percent + "  " + p.amounts + "  " + p.left,
                                  p.percent + "  " + p.left, p.percent}) {
    if (line.size() <= limit) return line;
  }
  // Not even the percentage fits, so the row stays blank.
  return {};
}

// Whether the bar is active is settled here once; an inactive one installs no handler and draws
// nothing.
ProgressBar::ProgressBar(uint64_t total, bool quiet)
    : total_(total),
      active_(!quiet && total >= kProgressThreshold && StderrIsTerminal()),
      start_(std::chrono::steady_clock::now()) {
  if (!active_) return;
  columns_ = StderrColumns();
#if !defined(_WIN32)
  WatchResizes();
  watching_ = true;
#endif
}

// Clears the row when the copy is left early; after an explicit Finish it does nothing.
ProgressBar::~ProgressBar() { Finish(); }

// Needs mutex_ held, as it changes columns_. Returns whether the width differs, so a change in
// height alone forces no redraw.
bool ProgressBar::Remeasure() {
#if defined(_WIN32)
  // No signal tells: the console is asked at each redraw.
  const size_t columns = StderrColumns();
#else
  // Reading and clearing in one step, before measuring, means that a resize during the measurement
  // sets the flag again for a later call.
  if (!gResized.exchange(false)) return false;
  const size_t columns = StderrColumns();
#endif
  const bool changed = columns != columns_;
  columns_ = columns;
  return changed;
}

void ProgressBar::Update(uint64_t done) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // A late call from another thread must not draw on a row already cleared.
  if (finished_) return;
#if defined(_WIN32)
  // Time is tested first, so frequent calls do not query the console.
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
  Remeasure();
#else
  // Remeasure stands first so that a new width redraws at once, even within the interval.
  if (!Remeasure() && drawn_ && now - lastDraw_ < kRedrawInterval) return;
#endif
  lastDraw_ = now;
  Draw(ProgressLine(done, total_, std::chrono::duration<double>(now - start_).count(), columns_));
}

void ProgressBar::Finish() {
  if (!active_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  finished_ = true;
  if (drawn_) {
    Remeasure();
    // Blanks rather than an escape sequence, which older consoles print;
    // never up to the last column, where they would wrap.
    const size_t blanks = std::min(drawnWidth_, columns_ == 0 ? 0 : columns_ - 1);
    // Prints an empty string padded to that width, then returns to the first column, where the
    // next output starts.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(blanks), "");
    std::fflush(stderr);
  }
#if !defined(_WIN32)
  if (watching_) UnwatchResizes();
  watching_ = false;
#endif
}

void ProgressBar::Draw(const std::string& line) {
  // Pads over the end of a longer line drawn before, as far as the row may
  // still show it: never to the last column.
  const size_t covered = std::min(drawnWidth_, columns_ == 0 ? 0 : columns_ - 1);
  const int pad = static_cast<int>(covered > line.size() ? covered - line.size() : 0);
  std::fprintf(stderr, "\r%s%*s", line.c_str(), pad, "");
  std::fflush(stderr);
  drawnWidth_ = std::max(covered, line.size());
  drawn_ = true;
}

// The offset is the size that does not count as progress. Without an active bar no thread starts.
FileSizeWatcher::FileSizeWatcher(ProgressBar& bar, std::filesystem::path path, uint64_t offset)
    : bar_(bar), path_(std::move(path)), offset_(offset) {
  if (bar_.active()) thread_ = std::thread(&FileSizeWatcher::Watch, this);
}

FileSizeWatcher::~FileSizeWatcher() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so it cannot slip between the watcher's test and its wait and leave the
    // wake-up unnoticed until the interval ends.
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void FileSizeWatcher::Watch() {
  // Released only while waiting, so the destructor may have to wait for a look at the file to end.
  std::unique_lock<std::mutex> lock(mutex_);
  // The first look comes at once, so that the bar shows from the start.
  do {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path_, ec);
    // A file that cannot be measured yet is tried again next round. A size below the offset counts
    // as 0 instead of wrapping around.
    if (!ec) bar_.Update(size > offset_ ? size - offset_ : 0);
  } while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stop_; }));
}

}  // namespace vypak::cli
