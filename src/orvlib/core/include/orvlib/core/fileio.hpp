#pragma once
// Whole-file reads and all-or-nothing writes. Plant files are small and are
// read and rewritten whole; a write must never leave a file truncated or
// half-written, because the control system reads them on its own schedule.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

/// The most a file read whole may hold. Plant files are kilobytes; the limit
/// only stops a runaway (a device that never ends, a file grown by mistake)
/// from taking all the memory.
inline constexpr std::uintmax_t kMaxWholeFileBytes = std::uintmax_t{256} << 20;

/// How read_file_bytes takes a file that is there but cannot be opened
/// (access denied, a folder).
enum class Unopenable {
  kFails,           // an OrvFileError naming the file
  kReadsAsMissing,  // nullopt, as the INI dialect's reader takes it
};

/// The file's bytes; nullopt when it does not exist. Everything else that
/// keeps it from being read is an OrvFileError naming the file: no
/// permission or a folder (unless `unopenable` says otherwise), anything that
/// is not a regular file (a FIFO, a device, a socket: refused at once, never
/// waited on), more than kMaxWholeFileBytes, or no memory to hold it.
///
/// The read takes a shared lock on the file, so that it never sees the middle
/// of a rewrite by this library, and puts back what an interrupted in-place
/// rewrite left in its journal (see replace_file_contents). Where the reader
/// may not write the file, it reads the journal's old content instead.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file,
                                           Unopenable unopenable = Unopenable::kFails);

/// For a file a user named: true when it is a regular file this process may
/// read, false when it does not exist, and an OrvFileError naming it for
/// anything else (no permission, a folder, a FIFO or device). Nothing is read.
bool check_input_file(const std::filesystem::path& file);

/// For a file a writer of its own (an appender, a copy, a recording) is about
/// to write: nothing when it is missing or a regular file, an OrvFileError
/// naming it for a folder, a FIFO, a device or a socket, so that no writer
/// waits on a FIFO or renames a regular file over a special one.
void check_output_file(const std::filesystem::path& file);

/// How long a reader or writer waits for another writer's lock on a file
/// before it gives up with an OrvFileError (30 s unless set). A writer that
/// waits longer than a second says so on standard error when that is a
/// terminal.
void set_file_lock_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds file_lock_timeout();

/// Read-modify-write: `rewrite` gets the file's current bytes (nullopt when it
/// is missing) and returns the new content, which is written as by
/// replace_file_contents. The file's exclusive lock is held from the read to
/// the replacement, so two writers of different sections of one file, in one
/// process or in several, never lose each other's update; `rewrite` may run
/// again when the file was created or replaced in the meantime. It must not
/// read or write the same file itself (it would wait for its own lock).
///
/// The lock is advisory (flock on Linux, LockFileEx on a byte far beyond the
/// end on Windows): it orders the readers and writers of this library, on
/// every file system that has locks. A program that takes no lock (an editor,
/// a copy, the control system's own writers) is not held back by it; on file
/// systems without locks (some network shares) writers are not ordered.
void rewrite_file_contents(
    const std::filesystem::path& file,
    const std::function<std::string(const std::optional<std::string>& old)>& rewrite);

/// Makes the file hold exactly the bytes, keeping what the plant's other
/// programs know it by. Every writer of the library goes through here, with
/// its output fully encoded beforehand, so nothing is touched until the new
/// content is complete.
///
/// Symbolic links are followed to the file they finally name (relative links
/// from their own folder); the links stay as they are. A dangling link gets
/// the file it points to created.
///
/// Anything that is not a regular file (a FIFO, a device, a socket) is refused
/// at once, naming it, without opening it.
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
/// Inode flags (chattr's nodump, noatime, sync...) are set on the new file
/// too; a file whose flags the new one does not take is rewritten in place.
///
/// Otherwise (hard links, a read-only folder, a foreign owner or group,
/// extended attributes, flags) the file is rewritten in place: the old content
/// is read and kept, the room for the new size is reserved before any byte
/// changes (where the file system can reserve), and the old content goes to a
/// hidden rollback journal beside the file (".<name>.orvjournal"), flushed
/// with its folder. Then the new bytes are written from the start, the file is
/// cut to their length and flushed, and the journal is removed. A writer
/// killed (or a machine that stops) in between leaves the journal, and the
/// next reader or writer of the file puts the old content back before it goes
/// on. If a write fails part-way the old content is written back at once;
/// should that fail as well, the error says so and the journal stays.
///
/// A folder where the writer may not create the journal (it may change the
/// file but not the folder) still gets the rewrite, without the journal: the
/// folder's owner allowed exactly that, and refusing would make such files
/// unwritable. There, as before, a kill during the write itself can leave a
/// mixed file; the lock still keeps two writers of this library apart.
///
/// Every write holds the file's exclusive lock (see rewrite_file_contents),
/// so writers of this library never interleave.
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

/// Appends the bytes to the end of the file as one piece, creating the file
/// (mode 0666 less the umask) when it is missing. Anything that is not a
/// regular file (a folder, a FIFO, a device, a socket) is refused at once,
/// naming it, without waiting on it. No lock is taken: the file is opened to
/// append, so the pieces of several appenders never overwrite one another.
///
/// The file keeps whole pieces: a write that fails part-way (a full disk)
/// takes its part back while it is still the file's end (another appender's
/// pieces after it are not ours to cut), and a file that this call created
/// is removed again; then an OrvFileError names the file and says whether a
/// part may remain. On Windows the bytes go out through the C runtime's
/// append mode, without the taking back.
///
/// Line ends are the caller's: the bytes are written as they are.
void append_file_contents(const std::filesystem::path& file, std::string_view bytes);

/// For writers that keep a file open as they go (a recording): writes all of
/// the bytes to the open descriptor at its position (at the end, for one
/// opened to append), going on after short writes and interruptions. Returns
/// 0, or the errno of the write that failed; `done` counts the bytes that
/// went out before it. A POSIX descriptor, or the C runtime's on Windows.
int write_to_descriptor(int fd, std::string_view bytes, std::size_t& done);

}  // namespace orv
