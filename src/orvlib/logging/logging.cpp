// The log outputs on spdlog, the plant's line shape and the handler that
// logs an unhandled exception before the program aborts.
#include "orvlib/utils/logging.hpp"

#include <spdlog/details/os.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "orvlib/core/text.hpp"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define ORV_HAVE_CXXABI 1
#endif
#if defined(__GNUC__)
#define ORV_NOINLINE __attribute__((noinline))
#else
#define ORV_NOINLINE
#endif
#if defined(__GLIBC__) && __has_include(<execinfo.h>)
#include <execinfo.h>
#define ORV_HAVE_BACKTRACE 1
#endif

namespace orv {

namespace fs = std::filesystem;

namespace {

// Maps the library's levels one to one onto spdlog's; the return after the switch covers a value
// outside the enumerators, which is logged as critical.
spdlog::level::level_enum to_spdlog(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Debug:
      return spdlog::level::debug;
    case LogLevel::Info:
      return spdlog::level::info;
    case LogLevel::Warning:
      return spdlog::level::warn;
    case LogLevel::Error:
      return spdlog::level::err;
    case LogLevel::Critical:
      return spdlog::level::critical;
  }
  return spdlog::level::critical;
}

// Names used in every output line; spdlog's trace, which to_spdlog never yields, also reads
// "DEBUG", and off or any other level reads "NOTSET".
std::string_view severity_name(spdlog::level::level_enum level) noexcept {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRITICAL";
    default:
      return "NOTSET";
  }
}

// Copies the view's bytes into spdlog's buffer without a terminating zero, so views that are not
// zero-terminated work.
void append(spdlog::memory_buf_t& dest, std::string_view s) {
  dest.append(s.data(), s.data() + s.size());
}

// The shape of the default output: "WARNING:root:message".
class DefaultFormatter final : public spdlog::formatter {
 public:
  // Produces e.g. "ERROR:root:disk full" plus the platform's line end; the logger name is
  // kLoggerName for every logger made here.
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    append(dest, severity_name(msg.level));
    append(dest, ":");
    append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    append(dest, ":");
    append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    append(dest, spdlog::details::os::default_eol);
  }
  // The formatter holds no state, so a clone is a fresh instance.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<DefaultFormatter>();
  }
};

// spdlog gives every output a formatter of its own; this hands all outputs of
// one logging_setup the same one.
class SharedFormatter final : public spdlog::formatter {
 public:
  explicit SharedFormatter(std::shared_ptr<spdlog::formatter> f) : f_(std::move(f)) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    f_->format(msg, dest);
  }
  // A clone shares f_ rather than copying it, so every output built on the same pointer formats
  // through one OrvFormatter.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<SharedFormatter>(f_);
  }

 private:
  std::shared_ptr<spdlog::formatter> f_;
};

constexpr const char* kLoggerName = "root";

// Process-wide logging state; every member is read or changed only while mutex is held.
struct LogState {
  // Recursive: the terminate handler may run while this thread holds it.
  std::recursive_mutex mutex;
  // Replaced, never changed, when outputs are added, so a record being
  // written keeps a consistent set of outputs.
  std::shared_ptr<spdlog::logger> logger = make_logger({});
  // The stderr output created lazily by current_logger, kept so that logging_setup can widen its
  // level.
  std::shared_ptr<spdlog::sinks::sink> default_sink;
  bool attached = false;  // the default output or logging_setup's outputs
  bool terminate_installed = false;
  // The handler found by the first logging_setup, kept so reset_logging_for_tests can put it back.
  std::terminate_handler previous_terminate = nullptr;

  // Each logger is named kLoggerName, passes every level itself so only the outputs filter, and
  // flushes after each record, so a record is handed to the system even if the process aborts
  // right after.
  static std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr> sinks) {
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
  }

  // Builds a new logger from a copy of the current outputs plus the new one; holders of the
  // previous shared_ptr keep writing to the old set. Call it with mutex held.
  void add_sink(spdlog::sink_ptr sink) {
    std::vector<spdlog::sink_ptr> sinks = logger->sinks();
    sinks.push_back(std::move(sink));
    logger = make_logger(std::move(sinks));
  }
};

// Never destroyed, so that records logged during static destruction or from
// the terminate handler still find it.
LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

// Attaches a stderr output showing warnings and above in the "LEVEL:root:message" shape when
// nothing is attached yet, so logging works before and without logging_setup. The returned copy
// stays usable after the lock is released, even if add_sink later replaces the logger.
std::shared_ptr<spdlog::logger> current_logger() {
  LogState& st = state();
  std::lock_guard lock(st.mutex);
  if (!st.attached) {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_formatter(std::make_unique<DefaultFormatter>());
    sink->set_level(spdlog::level::warn);
    st.default_sink = sink;
    st.add_sink(std::move(sink));
    st.attached = true;
  }
  return st.logger;
}

// Turns a mangled name into readable form where the C++ ABI offers it; on any failure, or without
// that ABI, the name comes back unchanged.
std::string demangle(const char* name) {
#ifdef ORV_HAVE_CXXABI
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && out) {
    std::string s(out);
    std::free(out);
    return s;
  }
  std::free(out);
#endif
  return name;
}

// std::throw_with_nested wraps the thrown type in a library class; the
// report names the type the program threw.
std::string thrown_type_name(const std::type_info& type) {
  std::string name = demangle(type.name());
  // Example: "std::_Nested_exception<MyError>" becomes "MyError"; the substring drops the prefix
  // and the final '>'.
  constexpr std::string_view wrapper = "std::_Nested_exception<";
  if (name.starts_with(wrapper) && name.ends_with('>'))
    name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
  return name;
}

// Appends "Type: what()" for the exception, then a "\ncaused by: " part in the same shape for each
// nested cause, outer to inner; a non-standard exception gives only its type name.
void append_trace(std::string& out, const std::exception_ptr& error) {
  std::exception_ptr cause;
  try {
    // Rethrowing is the only way to inspect an exception_ptr; the handlers see the stored object
    // by reference.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    out += thrown_type_name(typeid(e));
    out += ": ";
    out += e.what();
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e))
      cause = nested->nested_ptr();
  } catch (...) {
#ifdef ORV_HAVE_CXXABI
    const std::type_info* type = abi::__cxa_current_exception_type();
    out += type ? thrown_type_name(*type) : std::string("unknown exception");
#else
    out += "unknown exception";
#endif
  }
  // The cause is followed only after the catch block has ended, so the handled exception is
  // released before the recursion.
  if (cause) {
    out += "\ncaused by: ";
    append_trace(out, cause);
  }
}

// Substring test against names of the C++ runtime and unwinder libraries and their entry points; a
// frame text containing "terminate" anywhere also counts.
bool is_runtime_frame(std::string_view frame) noexcept {
  for (std::string_view marker :
       {"libstdc++", "libc++", "libsupc++", "libgcc_s", "_Unwind_", "__cxa_", "terminate"})
    if (frame.find(marker) != std::string_view::npos) return true;
  return false;
}

// The call stack at the caller, most recent call first. Symbol names appear
// for functions exported from their module, addresses for the others.
ORV_NOINLINE std::vector<std::string> call_stack() {
  std::vector<std::string> frames;
#ifdef ORV_HAVE_BACKTRACE
  void* addresses[64];
  // At most 64 frames are taken; deeper stacks lose their outermost calls.
  const int n = ::backtrace(addresses, 64);
  char** symbols = ::backtrace_symbols(addresses, n);
  // Without symbol text the stack is reported empty.
  if (!symbols) return frames;
  // Frame 0 is call_stack itself, which ORV_NOINLINE keeps as a frame of its own, so it is
  // skipped.
  for (int i = 1; i < n; ++i) {
    // "module(mangled+offset) [address]": demangle the part in parentheses.
    std::string frame = symbols[i];
    const std::size_t open = frame.find('(');
    const std::size_t plus = frame.find('+', open == std::string::npos ? 0 : open);
    // plus > open + 1 demands a non-empty name between '(' and '+'; other frames stay as they are.
    // Example "prog(_Z3foov+0x1a) [0x10]" becomes "prog(foo()+0x1a) [0x10]".
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      const std::string mangled = frame.substr(open + 1, plus - open - 1);
      frame.replace(open + 1, mangled.size(), demangle(mangled.c_str()));
    }
    frames.push_back(std::move(frame));
  }
  // backtrace_symbols returns one allocated block, so a single free releases every string.
  std::free(symbols);
#endif
  return frames;
}

// The terminate handler set by logging_setup: logs one critical record with the cause, the call
// stack and the exception trace, flushes it and aborts.
[[noreturn]] void on_terminate() noexcept {
  // A failure while reporting ends the program without a second report.
  static thread_local bool reporting = false;
  // A second entry on the same thread goes straight to abort.
  if (!reporting) {
    reporting = true;
    try {
      const std::exception_ptr error = std::current_exception();
      std::string message;
      // frames[0] is this handler, since call_stack has already dropped its own frame; that is why
      // skipping starts at 1.
      std::vector<std::string> frames = call_stack();
      // Leave out this handler and the runtime's terminate and throw
      // machinery: the stack starts where the exception left the program.
      std::size_t first = frames.empty() ? 0 : 1;
      while (first < frames.size() && is_runtime_frame(frames[first])) ++first;
      if (error) {
        message = "unhandled exception";
      } else {
        message = "terminate called without an active exception";
      }
      // The stack heading is written only when frames remain after the skipping.
      if (first < frames.size()) {
        message += "\nCall stack (most recent call first):";
        for (std::size_t i = first; i < frames.size(); ++i) {
          message += "\n  ";
          message += frames[i];
        }
      }
      if (error) {
        message += '\n';
        append_trace(message, error);
      }
      // current_logger takes the recursive mutex, which this thread may already hold if the throw
      // came from inside logging code.
      auto logger = current_logger();
      logger->log(spdlog::level::critical, message);
      // Flushed before abort, which runs no destructors or exit handlers.
      logger->flush();
    } catch (...) {
    }
  }
  // Reached both after a report and on re-entry.
  std::abort();
}

}  // namespace

// Goes through spdlog's level, so the name matches what the formatters print for that level.
std::string_view log_level_name(LogLevel level) noexcept { return severity_name(to_spdlog(level)); }

void OrvFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  // Lines take the shape "YYYY-MM-DD HH:MM:SS.ffffff: ERROR: disk full" plus the line end; unlike
  // DefaultFormatter, no logger name.
  append(dest, format_time(msg.time));
  append(dest, ": ");
  append(dest, severity_name(msg.level));
  append(dest, ": ");
  append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
  append(dest, spdlog::details::os::default_eol);
}

std::unique_ptr<spdlog::formatter> OrvFormatter::clone() const {
  return std::make_unique<OrvFormatter>(*this);
}

std::string OrvFormatter::format_time(spdlog::log_clock::time_point time) const {
  // Local time with microseconds; floor rather than truncation keeps the fraction non-negative
  // before the epoch. A time 12.3456789 s past a whole minute gives seconds 12 and micros 345678.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time - seconds).count();
  const std::time_t t = spdlog::log_clock::to_time_t(seconds);
  const std::tm tm = spdlog::details::os::localtime(t);
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d",
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec, static_cast<int>(micros));
  // A failed snprintf, with negative n, yields an empty string.
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Adds a console output (stderr, or a null output when print_ is false) and optionally an
// appending log file, both filtering at threshold and sharing one OrvFormatter. Each call adds to
// the outputs already there. Folder or file failures raise OrvFileError after the console output
// is added.
void logging_setup(LogLevel threshold, std::optional<fs::path> log_file, bool print_) {
  LogState& st = state();
  std::lock_guard lock(st.mutex);

  // set_terminate runs on every call, but only the first saves the previous handler, so a later
  // call never records on_terminate as the one to restore.
  const std::terminate_handler previous = std::set_terminate(on_terminate);
  if (!st.terminate_installed) {
    st.previous_terminate = previous;
    st.terminate_installed = true;
  }

  // The log passes everything from now on, the default output included; the
  // outputs below filter.
  st.attached = true;
  // With attached set, current_logger no longer creates the default output, so a setup done before
  // any record has none; one created earlier stays.
  if (st.default_sink) st.default_sink->set_level(spdlog::level::trace);

  const auto formatter = std::make_shared<OrvFormatter>();
  const spdlog::level::level_enum level = to_spdlog(threshold);

  spdlog::sink_ptr console;
  // A null output still counts in log_wanted, so records at the threshold are still built and
  // passed on although nothing prints them.
  if (print_)
    console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  else
    console = std::make_shared<spdlog::sinks::null_sink_mt>();
  console->set_formatter(std::make_unique<SharedFormatter>(formatter));
  console->set_level(level);
  st.add_sink(std::move(console));

  // An absent or empty path means console output only.
  if (!log_file || log_file->empty()) return;
  const fs::path folder = log_file->parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      raise<OrvFileError>("cannot create log folder {}: {}", quote(folder.string()), ec.message());
  }
  spdlog::sink_ptr file;
  try {
#ifdef SPDLOG_WCHAR_FILENAMES
    // The false flag turns off truncation, so an existing log is appended to; wide names are used
    // where spdlog was built for them.
    file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file->wstring(), false);
#else
    file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file->string(), false);
#endif
  } catch (const spdlog::spdlog_ex& e) {
    // Only spdlog_ex from the sink is turned into OrvFileError; other exceptions pass through.
    raise<OrvFileError>("cannot open log file {}: {}", quote(log_file->string()), e.what());
  }
  file->set_formatter(std::make_unique<SharedFormatter>(formatter));
  file->set_level(level);
  st.add_sink(std::move(file));
}

std::string exception_trace(const std::exception_ptr& error) {
  std::string out;
  // Empty for a null pointer; otherwise the same trace text on_terminate writes.
  if (error) append_trace(out, error);
  return out;
}

void log_exception_at(LogLevel level, const std::exception_ptr& error, std::string_view message) {
  // Checked first so the trace is built only when some output will take the record.
  if (!detail::log_wanted(level)) return;
  std::string text(message);
  if (error) {
    text += '\n';
    append_trace(text, error);
  }
  detail::log_write(level, text);
}

namespace detail {

bool log_wanted(LogLevel level) {
  const auto logger = current_logger();
  const auto lvl = to_spdlog(level);
  // The logger passes every level, so the answer comes from the outputs: true when any attached
  // output admits the level. Calling it attaches the default output if nothing is attached yet.
  if (!logger->should_log(lvl)) return false;
  for (const auto& sink : logger->sinks())
    if (sink->should_log(lvl)) return true;
  return false;
}

void log_write(LogLevel level, std::string_view message) {
  // Goes through current_logger, so the first write also attaches the default output.
  current_logger()->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

// Returns to the state before any logging: the earlier terminate handler is back and the logger
// has no outputs, so the next record re-creates the default stderr output.
void reset_logging_for_tests() {
  LogState& st = state();
  std::lock_guard lock(st.mutex);
  if (st.terminate_installed) std::set_terminate(st.previous_terminate);
  st.terminate_installed = false;
  st.previous_terminate = nullptr;
  st.default_sink.reset();
  st.attached = false;
  st.logger = LogState::make_logger({});
}

}  // namespace detail

}  // namespace orv
