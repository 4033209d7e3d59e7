#pragma once
// The stand-in library's own test hook: a log of the calls made into it, so
// that tests can check which of the control system's functions the store
// calls, and in which order. Not part of the control system's interface.
//
//   size_t SimCallLog(char* buffer, size_t size)  the log, one call per line
//   void SimResetCallLog(void)                     empties it
//
// Entries are the function names without the "LibSh" prefix, followed by the
// variable name for the per-call functions ("Open", "ReadInt32 BATCH_COUNTER").
#include <cstddef>
#include <string_view>

#ifdef _WIN32
#define ORV_SIM_EXPORT extern "C" __declspec(dllexport)
#else
#define ORV_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace orv::sim {
void log_call(std::string_view function, const char* name = nullptr) noexcept;
}  // namespace orv::sim

/// Copies the log (entries ended by '\n') into the buffer, at most size - 1
/// bytes and a zero byte; returns the log's full length.
ORV_SIM_EXPORT std::size_t SimCallLog(char* buffer, std::size_t size);
ORV_SIM_EXPORT void SimResetCallLog(void);
