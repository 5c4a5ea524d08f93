// A progress bar on stderr for long copies: bytes done, rate and time left.
// It shows only for files of 64 MiB or more, only when stderr is a
// terminal, and never with --quiet, so scripts and logs never see it.  It
// fits the terminal's width, read again when the terminal is resized
// (SIGWINCH; on Windows at every redraw).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace vypak::cli {

// Files below this size finish too soon for a bar to help.
inline constexpr uint64_t kProgressThreshold = uint64_t{64} << 20;

bool StderrIsTerminal();
bool StdoutIsTerminal();

// The text of one bar, without the leading carriage return: a bar of 20
// cells, the percentage, bytes done of the total, the rate and the time
// left, for example
//   [########------------]  40%  410.0 MiB of 1.00 GiB  205.0 MiB/s  0:03 left
// The rate and time left read "--" until some time has passed.
std::string ProgressLine(uint64_t done, uint64_t total, double seconds);

// The same in fewer than `columns` characters, so that it never reaches a
// terminal's last column and wraps: while it is too wide, the bar narrows
// to 10 cells, then the rate goes, then the bar, then the amounts, then the
// time left; the percentage alone goes last, leaving an empty line.
std::string ProgressLine(uint64_t done, uint64_t total, double seconds, size_t columns);

// The width of the terminal on stderr in columns, or 80 when it tells none.
size_t StderrColumns();

class ProgressBar {
 public:
  // `total` is the number of bytes the work covers; the bar is active when
  // `quiet` is false, total >= kProgressThreshold and stderr is a terminal.
  ProgressBar(uint64_t total, bool quiet);
  ~ProgressBar();  // erases the bar
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool active() const { return active_; }
  // Records the bytes done so far and redraws at most ten times a second,
  // and at once after the terminal was resized.  Safe to call from another
  // thread than the one that made the bar.
  void Update(uint64_t done);
  // Erases the bar; later updates draw nothing.
  void Finish();

 private:
  void Draw(const std::string& line);
  // Reads the terminal's width again when it may have changed; true then.
  bool Remeasure();

  const uint64_t total_;
  const bool active_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point lastDraw_{};
  size_t columns_ = 80;
  size_t drawnWidth_ = 0;  // how far the bar's row holds what was drawn
  bool drawn_ = false;
  bool finished_ = false;
  bool watching_ = false;  // the resize handler is installed
};

// Follows a file that another part of the program is writing (the library
// copies a whole file inside one call) and reports its size, less `offset`,
// to `bar` every 100 ms until it is destroyed.  Starts no thread when the bar
// is not active.
class FileSizeWatcher {
 public:
  FileSizeWatcher(ProgressBar& bar, std::filesystem::path path, uint64_t offset = 0);
  ~FileSizeWatcher();
  FileSizeWatcher(const FileSizeWatcher&) = delete;
  FileSizeWatcher& operator=(const FileSizeWatcher&) = delete;

 private:
  void Watch();

  ProgressBar& bar_;
  const std::filesystem::path path_;
  const uint64_t offset_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vypak::cli
