/*
 * Draws a progress line on stderr and redraws it in place with a carriage return. A
 * FileSizeWatcher thread polls a file's size and passes it to ProgressBar::Update, which limits
 * the rate, formats the line with ProgressLine and hands it to Draw. The bar's mutex guards the
 * time of the last draw, the drawn width and the finished flag. The watcher keeps a reference to
 * the bar, so it must be destroyed first.
 */
#include "text/progress.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace vypak::cli {
namespace {

constexpr int kCells = 20;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Before this, a rate says more about start-up than about the copy.
constexpr double kFirstRateSeconds = 0.5;

std::string Amount(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // Stops at the last unit, so larger amounts stay in TiB. 1536 bytes become 1.50 KiB.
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
  // Rounds to the nearest second: 59.6 becomes 60 and prints as 1:00.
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

}  // namespace

bool StderrIsTerminal() { return IsTerminal(stderr); }

bool StdoutIsTerminal() { return IsTerminal(stdout); }

std::string ProgressLine(uint64_t done, uint64_t total, double seconds) {
  // Without this limit, a `done` above `total` would make the count of empty cells negative and
  // wrap the bytes left.
  done = std::min(done, total);
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * kCells);
  std::string line = "[" + std::string(filled, '#') + std::string(kCells - filled, '-') + "]";
  char percent[8];
  std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(fraction * 100));
  line += percent;
  line += "  " + Amount(static_cast<double>(done)) + " of " + Amount(static_cast<double>(total));
  // With no bytes done the rate would be 0, and the time left could not be computed by dividing by
  // it.
  if (seconds < kFirstRateSeconds || done == 0) {
    line += "  -- /s  -- left";
    return line;
  }
  // The average since the start: 410 MiB in 2 seconds is 205 MiB/s, so the 614 MiB left of 1 GiB
  // take about 3 seconds.
  const double rate = static_cast<double>(done) / seconds;
  line += "  " + Amount(rate) + "/s  " +
          Duration(static_cast<double>(total - done) / rate) + " left";
  return line;
}

ProgressBar::ProgressBar(uint64_t total, bool quiet)
    : total_(total),
      active_(!quiet && total >= kProgressThreshold && StderrIsTerminal()),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(uint64_t done) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // A width of 0 means nothing is drawn yet, so the first update appears at once. Updates that
  // come too soon are dropped, not kept for later.
  if (finished_ || (drawnWidth_ > 0 && now - lastDraw_ < kRedrawInterval)) return;
  lastDraw_ = now;
  Draw(ProgressLine(done, total_, std::chrono::duration<double>(now - start_).count()));
}

void ProgressBar::Finish() {
  if (!active_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  // Set under the lock, so an Update waiting for the mutex cannot draw again after the erase.
  finished_ = true;
  if (drawnWidth_ > 0) {
    // Blanks rather than an escape sequence, which older consoles print.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawnWidth_), "");
    std::fflush(stderr);
  }
}

void ProgressBar::Draw(const std::string& line) {
  // Pads over the end of a longer line drawn before.
  const int pad = static_cast<int>(drawnWidth_ > line.size() ? drawnWidth_ - line.size() : 0);
  std::fprintf(stderr, "\r%s%*s", line.c_str(), pad, "");
  std::fflush(stderr);
  // Keeps the widest line so far, so that Finish blanks everything that was ever drawn.
  drawnWidth_ = std::max(drawnWidth_, line.size());
}

FileSizeWatcher::FileSizeWatcher(ProgressBar& bar, std::filesystem::path path, uint64_t offset)
    : bar_(bar), path_(std::move(path)), offset_(offset) {
  // Started in the body, when all the members that Watch uses are initialized.
  if (bar_.active()) thread_ = std::thread(&FileSizeWatcher::Watch, this);
}

FileSizeWatcher::~FileSizeWatcher() {
  if (!thread_.joinable()) return;
  {
    // Changing the flag under the mutex keeps the wake-up from falling between Watch's test of it
    // and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void FileSizeWatcher::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The first look comes at once, so that the bar shows from the start.
  do {
    std::error_code ec;
    // The error code form does not throw on a file that is not there yet; that round is just
    // skipped.
    const uintmax_t size = std::filesystem::file_size(path_, ec);
    if (!ec) bar_.Update(size > offset_ ? size - offset_ : 0);
  } while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stop_; }));
}

}  // namespace vypak::cli
