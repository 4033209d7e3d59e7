#pragma once
// The program-wide log and the library's log calls.
//
// Until logging_setup runs, the first record logged attaches a default
// console output on standard error that drops records below WARNING and
// writes "WARNING:root:message". logging_setup adds outputs in the common
// line shape "<local time with microseconds>: <SEVERITY>: <message>" and
// routes unhandled exceptions into the log.
#include <spdlog/common.h>
#include <spdlog/formatter.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvlib/core/printf.hpp"

namespace orv {

enum class LogLevel { Debug, Info, Warning, Error, Critical };

/// "DEBUG", "INFO", "WARNING", "ERROR" or "CRITICAL".
std::string_view log_level_name(LogLevel level) noexcept;

/// Line shape "<time>: <SEVERITY>: <message>". The time formatting is the one
/// operation meant to be overridden; a subclass overrides clone() as well.
class OrvFormatter : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

  /// Local time as "%Y-%m-%d %H:%M:%S.%f" (six digits of microseconds).
  virtual std::string format_time(spdlog::log_clock::time_point time) const;
};

/// Sets up the program's log: unhandled exceptions are logged at CRITICAL as
/// "unhandled exception" with their trace before the program aborts; the log
/// passes every severity; one OrvFormatter serves a standard-error output
/// (or, when print_ is false, a discarding one) and, for a non-empty
/// log_file, an appending file output, both with the threshold. The log
/// file's folder is created with missing parents. Every call adds outputs.
/// A folder or file that cannot be made is an OrvFileError; outputs attached
/// before that stay attached.
void logging_setup(LogLevel threshold, std::optional<std::filesystem::path> log_file = {},
                   bool print_ = true);

/// The trace of an error: "<type>: <message>", then a "caused by:" line for
/// each nested exception. Empty for a null pointer.
std::string exception_trace(const std::exception_ptr& error);

namespace detail {

/// Attaches the default output when nothing is attached yet; whether any
/// output takes records of the level.
bool log_wanted(LogLevel level);
void log_write(LogLevel level, std::string_view message);

/// Back to the state before any record or logging_setup: no outputs, the
/// previous terminate handler. Tests only.
void reset_logging_for_tests();

}  // namespace detail

/// Logs a record. With arguments the message is a printf-style format
/// (orv::sprintf), applied only when some output takes the record; without
/// arguments it is logged as it is.
template <class... Args>
void log_at(LogLevel level, std::string_view format, const Args&... args) {
  if (!detail::log_wanted(level)) return;
  if constexpr (sizeof...(Args) == 0)
    detail::log_write(level, format);
  else
    detail::log_write(level, orv::sprintf(format, args...));
}

template <class... Args>
void log_debug(std::string_view format, const Args&... args) {
  log_at(LogLevel::Debug, format, args...);
}
template <class... Args>
void log_info(std::string_view format, const Args&... args) {
  log_at(LogLevel::Info, format, args...);
}
template <class... Args>
void log_warning(std::string_view format, const Args&... args) {
  log_at(LogLevel::Warning, format, args...);
}
template <class... Args>
void log_error(std::string_view format, const Args&... args) {
  log_at(LogLevel::Error, format, args...);
}
template <class... Args>
void log_critical(std::string_view format, const Args&... args) {
  log_at(LogLevel::Critical, format, args...);
}

/// Logs the message followed, on further lines, by the trace of the error.
void log_exception_at(LogLevel level, const std::exception_ptr& error, std::string_view message);

/// Inside a catch block: logs at ERROR with the exception being handled.
template <class... Args>
void log_exception(std::string_view format, const Args&... args) {
  if (!detail::log_wanted(LogLevel::Error)) return;
  if constexpr (sizeof...(Args) == 0)
    log_exception_at(LogLevel::Error, std::current_exception(), format);
  else
    log_exception_at(LogLevel::Error, std::current_exception(), orv::sprintf(format, args...));
}

}  // namespace orv
