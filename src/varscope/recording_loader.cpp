/*
 * Opens a recording from the named paths, directly or on a thread of its own. The loader's thread
 * calls open_recording with progress and cancel hooks bound to the loader's atomics, keeps the
 * recording or the exception, then sets done_. take() works only after done() and hands the result
 * over once; the destructor cancels and joins.
 */
#include "recording_loader.hpp"

#include <utility>

#include "orvlib/core/errors.hpp"

namespace varscope {

orv::Recording open_recording(const std::vector<std::filesystem::path>& paths,
                              const orv::RecordingOptions& options) {
  if (paths.empty()) orv::raise<orv::OrvValueError>("no recording named");
  std::error_code ec;
  // The error_code form makes a path that cannot be examined count as no folder instead of
  // throwing here.
  if (paths.size() == 1 && std::filesystem::is_directory(paths.front(), ec))
    return orv::Recording::open_folder(paths.front(), options);
  for (const auto& path : paths)
    if (std::filesystem::is_directory(path, ec))
      orv::raise<orv::OrvValueError>("{} is a folder: name one folder alone, or recorder files",
                                     path.string());
  return orv::Recording::open(paths, options);
}

RecordingLoader::RecordingLoader(std::vector<std::filesystem::path> paths)
    : paths_(std::move(paths)) {
  thread_ = std::thread([this] {
    try {
      orv::RecordingOptions options;
      options.progress = [this](double done) { progress_.store(done, std::memory_order_relaxed); };
      options.cancel = &cancel_;
      result_.emplace(open_recording(paths_, options));
    } catch (...) {
      error_ = std::current_exception();
    }
    // Stored with release order to pair with the acquire load in done(): a caller that sees true
    // also sees result_ or error_.
    done_.store(true, std::memory_order_release);
  });
}

RecordingLoader::~RecordingLoader() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

orv::Recording RecordingLoader::take() {
  if (!done()) orv::raise<orv::OrvValueError>("the recording is still being opened");
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  if (!result_) orv::raise<orv::OrvValueError>("the recording was taken already");
  orv::Recording recording = std::move(*result_);
  result_.reset();
  return recording;
}

}  // namespace varscope
