// The parts of file reading and writing that do not depend on the platform;
// fileio_posix.cpp and fileio_windows.cpp hold the rest.
#include "orvlib/core/fileio.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <new>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "fileio_common.hpp"
#include "orvlib/core/errors.hpp"

namespace orv {

namespace {
// A process-wide setting, 30 s by default. LockWait::pause reads it on every pause, so a change
// also applies to waits that are already running.
std::atomic<std::int64_t> lock_timeout_ms{30'000};
}

void set_file_lock_timeout(std::chrono::milliseconds timeout) {
  lock_timeout_ms.store(timeout.count());
}

std::chrono::milliseconds file_lock_timeout() {
  return std::chrono::milliseconds(lock_timeout_ms.load());
}

namespace fileio {

std::string Names::shown() const {
  if (given == target) return given.string();
  // Example: "cfg.ini (-> /data/cfg.ini)".
  return fmt::format("{} (-> {})", given.string(), target.string());
}

void fail(const Names& names, std::string_view what, const std::error_code& ec) {
  // Raises OrvFileError in the form "shown name: what: system message".
  raise<OrvFileError>("{}: {}: {}", names.shown(), what, ec.message());
}

void fail(const Names& names, std::string_view what, int err) {
  fail(names, what, std::error_code(err, std::system_category()));
}

void fail(const Names& names, std::string_view what) {
  raise<OrvFileError>("{}: {}", names.shown(), what);
}

void fail_too_large(const Names& names, std::uintmax_t limit) {
  // limit >> 20 converts bytes to MiB, rounding down; e.g. 268435456 gives 256.
  fail(names,
       fmt::format("cannot read: larger than the {} MiB a file read whole may hold", limit >> 20));
}

void fail_out_of_memory(const Names& names) {
  fail(names, "cannot read: not enough memory to hold it");
}

// Follows a chain of links one hop at a time and returns the first path that is not a link. That
// path may be missing: when symlink_status fails, the chain simply ends there.
fs::path resolve_links(const fs::path& file) {
  constexpr int kMaxHops = 40;  // the kernel's own limit
  fs::path p = file;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    // Raises once 40 links have been followed.
    if (hops == kMaxHops)
      fail({file, p}, "cannot follow the symbolic link",
           std::make_error_code(std::errc::too_many_symbolic_link_levels));
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) fail({file, p}, "cannot read the symbolic link", ec);
    // Relative links count from the link's folder, and ".." in them must
    // resolve on disk, so the path is joined, not normalised.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
}

// The 64-bit FNV-1a hash. It serves both as the journal's checksum and as the stem of long helper
// names.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string helper_stem(std::string_view base) {
  // 200 leaves room for the dot, the mark and the longest unique suffix.
  constexpr std::size_t kLongest = 200;
  // Names of 200 bytes or fewer pass unchanged. Longer ones become "~" plus 16 hex digits of the
  // checksum, so two long names can share a stem.
  if (base.size() <= kLongest) return std::string(base);
  return fmt::format("~{:016x}", checksum(base));
}

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  const auto stamp =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  // Example: "4211-0-3fa2c1". The pid keeps processes apart and the counter keeps calls within one
  // process apart; the stamp supplies the low 24 bits of the steady clock in lowercase hex.
  return fmt::format("{}-{}-{:x}", pid, counter.fetch_add(1), stamp & 0xffffffu);
}

bool is_unique_suffix(std::string_view s) {
  auto run = [&s](bool hex) {
    std::size_t n = 0;
    while (n < s.size() &&
           (std::isdigit(static_cast<unsigned char>(s[n])) || (hex && s[n] >= 'a' && s[n] <= 'f')))
      ++n;
    s.remove_prefix(n);
    return n > 0;
  };
  auto dash = [&s] {
    if (s.empty() || s.front() != '-') return false;
    s.remove_prefix(1);
    return true;
  };
  // Accepts exactly decimal, dash, decimal, dash, lowercase hex, with no part empty and nothing
  // after the last part.
  return run(false) && dash() && run(false) && dash() && run(true) && s.empty();
}

namespace {
// The first line of every journal, including its LF.
constexpr std::string_view kJournalMagic = "orv rollback journal 1\n";

// The next line of the text, without its LF; nullopt when there is none.
std::optional<std::string_view> take_line(std::string_view& text) {
  const std::size_t lf = text.find('\n');
  // A last line with no LF is not returned.
  if (lf == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, lf);
  text.remove_prefix(lf + 1);
  return line;
}

bool take_number(std::string_view& text, std::uint64_t& out, int base) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // An overflow or a missing number yields false. One space after a number is consumed.
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return true;
}
}  // namespace

std::string journal_header(const JournalHeader& h) {
  // Line two is the base name. Line three holds device, inode and size in decimal, then the
  // checksum as 16 hex digits.
  return fmt::format("{}{}\n{} {} {} {:016x}\n", kJournalMagic, h.base, h.device, h.inode, h.size,
                     h.checksum);
}

// Returns a view into journal of what follows the header. Any of these yields nullopt: a wrong
// magic, another name, a malformed number or trailing text, another device or inode (the file was
// replaced), a length mismatch (the journal was cut short), or a checksum mismatch.
std::optional<std::string_view> journal_content(std::string_view journal, std::string_view base,
                                                std::uint64_t device, std::uint64_t inode) {
  if (!journal.starts_with(kJournalMagic)) return std::nullopt;
  journal.remove_prefix(kJournalMagic.size());
  const auto name = take_line(journal);
  auto numbers = take_line(journal);
  if (!name || !numbers || *name != base) return std::nullopt;
  JournalHeader h;
  if (!take_number(*numbers, h.device, 10) || !take_number(*numbers, h.inode, 10) ||
      !take_number(*numbers, h.size, 10) || !take_number(*numbers, h.checksum, 16) ||
      !numbers->empty())
    return std::nullopt;
  if (h.device != device || h.inode != inode || h.size != journal.size() ||
      checksum(journal) != h.checksum)
    return std::nullopt;
  return journal;
}

LockWait::LockWait(const Names& names) : names_(names), start_(std::chrono::steady_clock::now()) {}

void LockWait::pause() {
  using namespace std::chrono;
  const auto waited = steady_clock::now() - start_;
  const milliseconds timeout = file_lock_timeout();
  // The timeout counts from construction; a timeout of zero raises on the first pause.
  if (waited >= timeout)
    fail(names_, fmt::format("another writer has held the file for {} s; gave up",
                             duration_cast<seconds>(timeout).count()));
#ifdef _WIN32
  const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
#endif
  // The note is printed at most once, only after a second has passed, and only when stderr is a
  // terminal.
  if (!noted_ && waited >= seconds(1) && terminal) {
    fmt::print(stderr, "waiting for another writer of {} to finish...\n", names_.shown());
    std::fflush(stderr);
    noted_ = true;
  }
  std::this_thread::sleep_for(nap_);
  // Short naps at first (the other write is usually a few milliseconds), then
  // no more than 10 ms apart, so a waiter soon finds the lock free.
  nap_ = std::min(nap_ * 2, milliseconds(10));
}

}  // namespace fileio

std::optional<std::string> read_file_bytes(const std::filesystem::path& file,
                                           Unopenable unopenable) {
  // Links are resolved only so that errors can name the target. A failed allocation is turned into
  // an OrvFileError.
  const fileio::Names names{file, fileio::resolve_links(file)};
  try {
    return fileio::read_locked(names, unopenable == Unopenable::kReadsAsMissing);
  } catch (const std::bad_alloc&) {
    fileio::fail_out_of_memory(names);
  }
}

bool check_input_file(const std::filesystem::path& file) {
  // Both names are the file as given; links are not resolved here.
  return fileio::check_readable({file, file});
}

void check_output_file(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(file, ec);
  // The type is checked before ec, so a missing file passes whatever ec holds.
  if (st.type() == std::filesystem::file_type::not_found ||
      st.type() == std::filesystem::file_type::regular)
    return;
  if (ec) raise<OrvFileError>("{}: cannot inspect: {}", file.string(), ec.message());
  raise<OrvFileError>(
      "{}: cannot write: {}", file.string(),
      st.type() == std::filesystem::file_type::directory ? "it is a folder" : "not a regular file");
}

void replace_file_contents(const std::filesystem::path& file, std::string_view bytes) {
  // The lambda ignores the old content and returns the caller's view, which stays valid for the
  // whole write.
  fileio::write_file(file, false, [bytes](const std::optional<std::string>&) { return bytes; });
}

void append_file_contents(const std::filesystem::path& file, std::string_view bytes) {
  // The check comes first, so a folder or another non-regular file gets check_output_file's
  // messages.
  check_output_file(file);
  fileio::append(file, bytes);
}

void rewrite_file_contents(
    const std::filesystem::path& file,
    const std::function<std::string(const std::optional<std::string>& old)>& rewrite) {
  std::string out;
  try {
    // out owns the produced string, so the view handed back to write_file stays valid until the
    // write has finished.
    fileio::write_file(file, true, [&](const std::optional<std::string>& old) -> std::string_view {
      out = rewrite(old);
      return out;
    });
  } catch (const std::bad_alloc&) {
    fileio::fail_out_of_memory({file, file});
  }
}

}  // namespace orv
