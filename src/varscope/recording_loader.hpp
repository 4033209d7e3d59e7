#pragma once
// Opening a recording away from the GUI thread, free of widgets: the index is
// built on a thread of its own while the window polls the progress; dropping
// the loader (the window closed, another recording asked for) cancels the
// opening and waits for the thread, which stops at the library's next look
// at the cancel flag.
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "orvlib/replay/recording.hpp"

namespace varscope {

/// The recording of the files named, or of the one folder named (its
/// recorder files, as Recording::open_folder finds them). A folder among
/// other names is an OrvValueError: a folder is opened alone.
orv::Recording open_recording(const std::vector<std::filesystem::path>& paths,
                              const orv::RecordingOptions& options = {});

class RecordingLoader {
 public:
  /// Starts opening at once.
  explicit RecordingLoader(std::vector<std::filesystem::path> paths);
  /// Cancels the opening, if it still runs, and waits for its thread.
  ~RecordingLoader();
  RecordingLoader(const RecordingLoader&) = delete;
  RecordingLoader& operator=(const RecordingLoader&) = delete;

  const std::vector<std::filesystem::path>& paths() const noexcept { return paths_; }
  /// The fraction of the files' bytes read so far, 0 to 1.
  double progress() const noexcept { return progress_.load(std::memory_order_relaxed); }
  /// Whether the opening has ended, well or not.
  bool done() const noexcept { return done_.load(std::memory_order_acquire); }
  /// Once done(): the recording, or the error that ended the opening,
  /// rethrown (orv::OrvCancelled after cancel()). Once only.
  orv::Recording take();
  void cancel() noexcept { cancel_.store(true); }

 private:
  std::vector<std::filesystem::path> paths_;
  std::atomic<double> progress_{0};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::optional<orv::Recording> result_;
  std::exception_ptr error_;
  std::thread thread_;  // last: started once the members above exist
};

}  // namespace varscope
