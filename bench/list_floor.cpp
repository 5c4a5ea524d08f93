// The floor of listing a store: finds every regular file under the folders
// given, in name order, then on every CPU the process may use opens each
// one, reads its first 4 KiB and closes it.  Listing packages cannot do less I/O than this.
//
//   vypak_bench_list_floor FOLDER...
// prints the number of files and of bytes read.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(argv[i])) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());

  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  const auto work = [&] {
    // A table of file descriptors for the thread alone, as the tool's
    // workers have: the threads do not meet on one table's lock.
    (void)unshare(CLONE_FILES);
    char buffer[4096];
    uint64_t mine = 0;
    for (size_t i = next++; i < files.size(); i = next++) {
      const int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) mine += static_cast<uint64_t>(n);
      close(fd);
    }
    bytes += mine;
  };
  std::vector<std::thread> threads;
  // One thread a CPU this process may run on, as the tool counts them.
  cpu_set_t allowed;
  const unsigned cores =
      sched_getaffinity(0, sizeof allowed, &allowed) == 0
          ? static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)))
          : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < cores; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  std::printf("%zu files, %llu bytes read on %u threads\n", files.size(),
              static_cast<unsigned long long>(bytes.load()), cores);
  return 0;
}
