#pragma once
// What the POSIX and the Win32 halves of fileio share: how errors name a
// file, how links are followed, the names of hidden helper files, the rollback
// journal's layout and the bounded wait for a file's lock.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orv::fileio {

namespace fs = std::filesystem;

// What the errors call the file: the name the caller gave, and where a link
// led when it is elsewhere.
struct Names {
  fs::path given;
  fs::path target;

  std::string shown() const;
};

[[noreturn]] void fail(const Names& names, std::string_view what, const std::error_code& ec);
// err: an errno, or GetLastError() on Windows.
[[noreturn]] void fail(const Names& names, std::string_view what, int err);
[[noreturn]] void fail(const Names& names, std::string_view what);

// The file a chain of symbolic links ends at. std::filesystem::canonical
// would refuse a dangling link, whose target is what must be created.
fs::path resolve_links(const fs::path& file);

inline constexpr std::string_view kTempMark = ".orvtmp";
inline constexpr std::string_view kJournalMark = ".orvjournal";

// The part of a file's name that its hidden helpers carry: the name itself,
// or, for names so long that a helper's would pass the system's limit of 255
// bytes, a hash of it.
std::string helper_stem(std::string_view base);

// A suffix no other writer uses at the same moment: pid-count-hex.
std::string unique_suffix();
bool is_unique_suffix(std::string_view s);

// The rollback journal of an in-place rewrite: a header naming the file and
// the old content's length and checksum, then the old content. One that does
// not check out was cut short before the file was touched.
struct JournalHeader {
  std::string base;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t checksum = 0;
};
std::string journal_header(const JournalHeader& h);
// The old content, when the journal is complete and belongs to that file.
std::optional<std::string_view> journal_content(std::string_view journal, std::string_view base,
                                                std::uint64_t device, std::uint64_t inode);
std::uint64_t checksum(std::string_view bytes);

// Waiting for another writer's lock: a note on a terminal after a second, an
// OrvFileError once the timeout has passed.
class LockWait {
 public:
  explicit LockWait(const Names& names);
  // Sleeps a little, or raises when the time is up.
  void pause();

 private:
  const Names& names_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::milliseconds nap_{1};
  bool noted_ = false;
};

// Refusals of a file that is too big to be read whole, or of memory to hold it.
[[noreturn]] void fail_too_large(const Names& names, std::uintmax_t limit);
[[noreturn]] void fail_out_of_memory(const Names& names);

// The new content, given the old one (nullopt when the file is missing, or
// when the writer did not ask for it).
using Produce = std::function<std::string_view(const std::optional<std::string>& old)>;

// Everything a write does, under the file's exclusive lock. `wants_old`: the
// new content depends on the old one, which is then read under the lock.
// One per platform.
void write_file(const fs::path& file, bool wants_old, const Produce& produce);

// The file's bytes under its shared lock; nullopt when it does not exist, or
// cannot be opened and `lenient`. One per platform.
std::optional<std::string> read_locked(const Names& names, bool lenient);

// Whether the file can be opened for reading (see check_input_file). One per
// platform.
bool check_readable(const Names& names);

// The bytes at the end of the file, after check_output_file (see
// append_file_contents). One per platform.
void append(const fs::path& file, std::string_view bytes);

}  // namespace orv::fileio
