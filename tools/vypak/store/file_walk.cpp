#include "store/file_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "output/files.h"
#include "store/cpu_count.h"
#include "store/ordered_parallel.h"

namespace vypak::cli {
namespace fs = std::filesystem;

namespace {

std::string Reason(const std::error_code& ec) {
  if (ec == std::errc::permission_denied) return "access denied";
  if (ec == std::errc::no_such_file_or_directory) return "no such file or folder";
  return ec.message();
}

// The folders still to be listed, shared by the threads of one walk.  A
// thread takes the folder found last (the walk stays near the folders it
// has just read) and hands on the folders it finds in it.
class FolderQueue {
 public:
  explicit FolderQueue(bool recursive) : recursive_(recursive) {}

  void Add(WalkedFolder* folder) { pending_.push_back(folder); }
  // What stopped the walk, once every thread has returned from Work.
  std::exception_ptr Failure() const { return failure_; }

  void Work() {
    std::vector<WalkedFolder*> found;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return !pending_.empty() || busy_ == 0 || failure_; });
      // Nothing waiting and no thread busy: nothing more will come.
      if (pending_.empty() || failure_) return;
      WalkedFolder* folder = pending_.back();
      pending_.pop_back();
      ++busy_;
      lock.unlock();

      found.clear();
      try {
        detail::ListFolder(*folder);
        if (recursive_) {
          for (WalkedFolder::Entry& e : folder->entries) {
            if (e.kind != WalkedFolder::Entry::Kind::kFolder) continue;
            e.folder = std::make_unique<WalkedFolder>();
            e.folder->path = e.path;
            found.push_back(e.folder.get());
          }
        }
      } catch (...) {
        // Out of memory, say: the walk stops and the caller rethrows it.
        lock.lock();
        if (!failure_) failure_ = std::current_exception();
        --busy_;
        more_.notify_all();
        return;
      }

      lock.lock();
      // Pushed in reverse, so that the first name is taken first.
      pending_.insert(pending_.end(), found.rbegin(), found.rend());
      --busy_;
      if (found.size() > 1 || (pending_.empty() && busy_ == 0)) {
        more_.notify_all();
      } else if (!found.empty()) {
        more_.notify_one();
      }
    }
  }

 private:
  const bool recursive_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<WalkedFolder*> pending_;
  unsigned busy_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

std::vector<std::unique_ptr<WalkedFolder>> WalkFolders(const std::vector<std::string>& folders,
                                                       bool recursive, unsigned threads) {
  std::vector<std::unique_ptr<WalkedFolder>> roots;
  FolderQueue queue(recursive);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    roots.push_back(std::make_unique<WalkedFolder>());
    roots.back()->path = *it;
    roots.back()->given = true;
    queue.Add(roots.back().get());
  }
  std::reverse(roots.begin(), roots.end());
  if (roots.empty()) return roots;
  // Without recursion there is no more work than the folders given.
  const size_t helpers =
      std::min<size_t>(std::max(1u, threads), recursive ? SIZE_MAX : roots.size()) - 1;
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    pool.emplace_back([&] {
      detail::UseOwnFileTable();  // a tree of many small folders opens as many
      queue.Work();
    });
  }
  queue.Work();
  for (std::thread& t : pool) t.join();
  if (queue.Failure()) std::rethrow_exception(queue.Failure());
  return roots;
}

std::vector<std::string> FindFiles(const std::vector<std::string>& paths, bool recursive,
                                   const std::function<void(const WalkProblem&)>& problem) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<fs::file_status> status(paths.size());
  std::vector<std::error_code> statusError(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    status[i] = fs::status(ToPath(paths[i]), statusError[i]);
    if (fs::is_directory(status[i])) folders.push_back(paths[i]);
  }
  std::vector<std::unique_ptr<WalkedFolder>> trees = WalkFolders(folders, recursive, UsableCpus());

  // The problems in the order a walk of one folder after another meets them.
  size_t tree = 0;
  std::vector<WalkedFolder*> stack;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const fs::file_status st = status[i];
    if (fs::is_directory(st)) {
      stack.push_back(trees[tree++].get());
      while (!stack.empty()) {
        WalkedFolder* folder = stack.back();
        stack.pop_back();
        if (folder->openError) {
          problem({folder->path, "cannot be read: " + Reason(folder->openError)});
          continue;
        }
        for (WalkedFolder::Entry& e : folder->entries) {
          if (e.kind != WalkedFolder::Entry::Kind::kFolder) files.push_back(std::move(e.path));
        }
        if (folder->readError) {
          problem({folder->path, "cannot be read in full: " + Reason(folder->readError)});
        }
        for (auto e = folder->entries.rbegin(); e != folder->entries.rend(); ++e) {
          if (e->folder) stack.push_back(e->folder.get());
        }
      }
      continue;
    }
    const std::error_code& ec = statusError[i];
    if (fs::is_regular_file(st)) {
      files.push_back(path);
    } else if (!fs::exists(st)) {
      problem({path, ec && ec != std::errc::no_such_file_or_directory
                         ? "cannot be read: " + Reason(ec)
                         : "no such file or folder"});
    }
    // Devices, pipes and sockets named on the command line are not packages.
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace vypak::cli
