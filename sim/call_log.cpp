#include "call_log.hpp"

#include <cstring>
#include <mutex>
#include <string>

namespace orv::sim {

namespace {

// Hammering tests call the per-call functions millions of times; the log
// keeps the first entries only.
constexpr std::size_t kMaxLogBytes = 1 << 20;

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

std::string& log_text() {
  static std::string text;
  return text;
}

}  // namespace

void log_call(std::string_view function, const char* name) noexcept {
  try {
    const std::lock_guard lock(log_mutex());
    std::string& text = log_text();
    if (text.size() >= kMaxLogBytes) return;
    text += function;
    if (name) {
      text += ' ';
      text += name;
    }
    text += '\n';
  } catch (...) {
    // A log that cannot grow loses the entry; the call itself goes on.
  }
}

}  // namespace orv::sim

std::size_t SimCallLog(char* buffer, std::size_t size) {
  const std::lock_guard lock(orv::sim::log_mutex());
  const std::string& text = orv::sim::log_text();
  if (buffer && size > 0) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

void SimResetCallLog(void) {
  const std::lock_guard lock(orv::sim::log_mutex());
  orv::sim::log_text().clear();
}
