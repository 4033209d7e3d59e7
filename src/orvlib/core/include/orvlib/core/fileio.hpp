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

/// Makes the file hold exactly the bytes, keeping what the plant's other
/// programs know it by. Every writer of the library goes through here, with
/// its output fully encoded beforehand, so nothing is touched until the new
/// content is complete.
///
/// Symbolic links are followed to the file they finally name (relative links
/// from their own folder); the links stay as they are. A dangling link gets
/// the file it points to created.
///
/// A missing file is created with mode 0666 less the umask. On Linux the
/// content goes to an unnamed file in the target's folder (O_TMPFILE), is
/// flushed, and is then linked under the target's name, so a process killed
/// half-way leaves nothing behind. Where unnamed files are not available an
/// exclusively created hidden temporary beside the target (".<name>.orvtmp...")
/// is renamed instead; only then can a killed process leave one behind.
///
/// An existing file is refused unless the caller may write it. It is then
/// replaced by a rename when a new file can carry all of its identity: a
/// single link, a folder we may write, no extended attributes (ACLs, security
/// labels, user attributes are not copied), and a temporary that accepts the
/// file's owner, group and mode bits (including setuid, setgid and sticky) --
/// root, or the owner with a group it belongs to. The replacement is complete
/// and flushed before the rename, so a crash or a kill at any moment leaves
/// either the old or the new content. (The replacement is given a hidden
/// name just before the rename; a kill in that moment leaves it beside the
/// untouched file.)
///
/// A hidden temporary that a killed writer left is removed by the next write
/// of the same file. A live writer keeps an exclusive lock (flock) on its
/// temporary until it is gone, so only temporaries that nobody holds are
/// removed; on a file system without locks none are.
///
/// Otherwise (hard links, a read-only folder, a foreign owner or group,
/// extended attributes) the file is rewritten in place: the old content is
/// read and kept, the room for the new size is reserved before any byte
/// changes (where the file system can reserve), the new bytes are written
/// from the start, the file is cut to their length and flushed. If a write
/// fails part-way the old content is written back and the old length
/// restored; should that fail as well, the error says so. In place there is
/// no protection against a crash of the machine or a kill of the process
/// during the write itself.
///
/// Every failure is an OrvFileError naming the file and the system's reason.
/// It leaves the old content (or, only when flushing the folder after the
/// rename fails, the complete new one) and no temporary file.
///
/// On Windows the bytes go to a temporary beside the target, which replaces it
/// through MoveFileExW with write-through; the temporary is removed on failure.
/// Temporaries left by a killed writer ("<name>.orvtmp...") are removed by a
/// later write once they are a minute old and nobody holds them open.
/// A file that another program holds open (so that it cannot be renamed over)
/// is rewritten in place as above, when it can be opened for writing beside
/// that program; when it cannot (the program denies writers, the file is
/// read-only) the error names the file and the old content stays.
void replace_file_contents(const std::filesystem::path& file, std::string_view bytes);

}  // namespace orv
