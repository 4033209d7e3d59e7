#pragma once
// The stand-in control system as tests use it: a shared-memory segment of the
// test's own, made by the stand-in library from a plant image, and the
// stand-in library loaded by the test itself for its per-call functions and
// its call log. On Windows the stand-in is libsh64.dll and its table a named
// file mapping, which goes with the last process that holds it.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace orv::test {

/// The build folder, absolute as the program found it at its start: on
/// Windows a path from the root means the current drive, which a test that
/// moves into the temporary folder may change.
inline const std::string kBinaryDir = std::filesystem::absolute(ORV_BINARY_DIR).string();

/// A file the stand-in build leaves under <build>/sim.
inline std::string sim_path(std::string_view relative) {
  return kBinaryDir + "/sim/" + std::string(relative);
}

#ifdef _WIN32
inline constexpr std::string_view kStandInName = "libsh64.dll";
#else
inline constexpr std::string_view kStandInName = "libsh.so";
#endif

/// The stand-in library and its faulty builds.
inline std::string stand_in() { return sim_path(kStandInName); }
inline std::string faulty(std::string_view fault) {
  return sim_path(std::string(fault) + "/" + std::string(kStandInName));
}

inline std::string unique_suffix() {
  static std::atomic<int> counter{0};
#ifdef _WIN32
  const auto pid = ::GetCurrentProcessId();
#else
  const auto pid = ::getpid();
#endif
  return std::to_string(pid) + "_" + std::to_string(counter++);
}

/// Sets (or, with nullptr, removes) an environment variable of this process.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value ? value : "");
#else
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

/// Removes a segment that a process of the same id may have left.
inline void remove_segment([[maybe_unused]] const std::string& name) {
#ifndef _WIN32
  ::shm_unlink(name.c_str());
#endif
}

/// Points ORV_SHM_NAME at a segment of this test's own and ORV_PLANT at an
/// image file holding `image`; without an image ORV_PLANT asks for the demo
/// plant. The segment itself is made by whoever opens it first (the stand-in
/// makes a missing one only because ORV_PLANT asks it to). The image goes to
/// the temporary folder under an absolute name, so that programs the test
/// starts elsewhere find it too. Both, and both variables, are removed
/// afterwards.
class ScopedPlant {
 public:
  ScopedPlant() : id_(unique_suffix()), segment_("/orv_test_" + id_) {
    // A segment left by a crashed process of the same id would be reused.
    remove_segment(segment_);
    set_env("ORV_SHM_NAME", segment_.c_str());
    set_env("ORV_PLANT", "demo");
  }
  explicit ScopedPlant(std::string_view image) : ScopedPlant() {
    image_ = (std::filesystem::temp_directory_path() / ("orv_plant_" + id_ + ".txt")).string();
    std::ofstream(image_, std::ios::binary) << image;
    set_env("ORV_PLANT", image_.c_str());
  }
  ~ScopedPlant() {
    remove_segment(segment_);
    if (!image_.empty()) {
      std::error_code ec;
      std::filesystem::remove(image_, ec);
    }
    set_env("ORV_SHM_NAME", nullptr);
    set_env("ORV_PLANT", nullptr);
  }
  ScopedPlant(const ScopedPlant&) = delete;
  ScopedPlant& operator=(const ScopedPlant&) = delete;

  const std::string& segment() const { return segment_; }
  const std::string& image() const { return image_; }

 private:
  std::string id_;
  std::string segment_;
  std::string image_;
};

/// A library loaded by the test itself. Loading the store's library first
/// keeps it in memory across the store's own load and unload, so its call
/// log outlives the store.
class Loaded {
 public:
#ifdef _WIN32
  explicit Loaded(const std::string& path) : handle_(::LoadLibraryA(path.c_str())) {
    if (!handle_) throw std::runtime_error("cannot load " + path);
  }
  ~Loaded() { ::FreeLibrary(handle_); }
#else
  explicit Loaded(const std::string& path)
      : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(::dlerror());
  }
  ~Loaded() { ::dlclose(handle_); }
#endif
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  template <class F>
  F fn(const char* name) const {
#ifdef _WIN32
    void* address = reinterpret_cast<void*>(::GetProcAddress(handle_, name));
#else
    void* address = ::dlsym(handle_, name);
#endif
    if (!address) throw std::runtime_error(std::string("missing ") + name);
    return reinterpret_cast<F>(address);
  }

  /// The stand-in's call log, one call per line.
  std::string log() const {
    const auto call_log = fn<std::size_t (*)(char*, std::size_t)>("SimCallLog");
    std::string text(call_log(nullptr, 0) + 1, '\0');
    text.resize(call_log(text.data(), text.size()));
    return text;
  }
  void reset_log() const { fn<void (*)()>("SimResetCallLog")(); }

 private:
#ifdef _WIN32
  HMODULE handle_;
#else
  void* handle_;
#endif
};

/// The stand-in's per-call functions: the control system's side of a test.
struct PerCall {
  explicit PerCall(const Loaded& lib)
      : open(lib.fn<int (*)()>("LibShOpen")),
        close(lib.fn<int (*)()>("LibShClose")),
        get_pointer(lib.fn<void* (*)()>("LibShGetPointer")),
        get_number_of_items(lib.fn<int (*)()>("LibShGetNumberOfItems")),
        type_of(lib.fn<char (*)(const char*)>("LibShGetTypeVarName")),
        read_byte(lib.fn<int (*)(const char*)>("LibShReadByte")),
        read_int32(lib.fn<int (*)(const char*)>("LibShReadInt32")),
        read_double(lib.fn<double (*)(const char*)>("LibShReadDouble")),
        read_string(lib.fn<int (*)(const char*, char*)>("LibShReadString")),
        write_byte(lib.fn<int (*)(const char*, int)>("LibShWriteByte")),
        write_int32(lib.fn<int (*)(const char*, int)>("LibShWriteInt32")),
        write_double(lib.fn<int (*)(const char*, double)>("LibShWriteDouble")),
        write_string(lib.fn<int (*)(const char*, const char*)>("LibShWriteString")) {}

  int (*open)();
  int (*close)();
  void* (*get_pointer)();
  int (*get_number_of_items)();
  char (*type_of)(const char*);
  int (*read_byte)(const char*);
  int (*read_int32)(const char*);
  double (*read_double)(const char*);
  int (*read_string)(const char*, char*);
  int (*write_byte)(const char*, int);
  int (*write_int32)(const char*, int);
  int (*write_double)(const char*, double);
  int (*write_string)(const char*, const char*);
};

}  // namespace orv::test
