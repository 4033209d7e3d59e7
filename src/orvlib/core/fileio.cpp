#include "orvlib/core/fileio.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define orv_getpid _getpid
#else
#include <unistd.h>
#define orv_getpid getpid
#endif

#include "orvlib/core/errors.hpp"

namespace fs = std::filesystem;

namespace orv {

std::optional<std::string> read_file_bytes(const fs::path& file) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  const auto size = fs::file_size(file, ec);
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
  }
  if (in.bad()) raise<OrvFileError>("{}: read failed", file.string());
  return bytes;
}

void replace_file_contents(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  fs::path target = file;
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  fs::path tmp = target;
  tmp += ".tmp" + std::to_string(orv_getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) raise<OrvFileError>("{}: cannot write: {}", file.string(), std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(tmp, ec);
      raise<OrvFileError>("{}: write failed", file.string());
    }
  }
  const auto status = fs::status(target, ec);
  if (!ec && fs::exists(status)) fs::permissions(tmp, status.permissions(), ec);
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    raise<OrvFileError>("{}: cannot replace: {}", file.string(), ec.message());
  }
}

}  // namespace orv
