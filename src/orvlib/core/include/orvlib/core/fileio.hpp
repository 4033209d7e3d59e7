#pragma once
// Whole-file reads and all-or-nothing writes. Plant files are small and are
// read and rewritten whole; a write must never leave a file truncated or
// half-written, because the control system reads them on its own schedule.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

/// The file's bytes; nullopt when it cannot be opened (missing, denied, a
/// folder). A read that fails after opening is an OrvFileError.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

/// Replaces the file with the bytes, or leaves it as it was: the bytes go to a
/// temporary file beside the target, which is then renamed over it. The
/// target's permission bits are kept and a symbolic link is written through.
/// OrvFileError naming the file on failure.
void replace_file_contents(const std::filesystem::path& file, std::string_view bytes);

}  // namespace orv
