// replace_file_contents: the bytes that land, what the file keeps of itself
// (owner, group, mode bits, links, extended attributes), and what a failure,
// a full disk or a killed writer leaves behind. Several cases need root (to
// own files for another user, to mount a small file system); they skip
// elsewhere.
#include "orvlib/core/fileio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvlib/core/errors.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/other_user.hpp"

namespace fs = std::filesystem;

namespace orv {
namespace {

// The shared test helpers (tests/support/).
using namespace test;

// Bytes that differ from their neighbours and from another seed's, so that a
// shifted, truncated or mixed-up copy never compares equal.
std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u ^ (seed * 0x9e3779b9u);
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return s;
}

struct stat stat_of(const fs::path& f) {
  struct stat st {};
  EXPECT_EQ(::stat(f.c_str(), &st), 0) << f << ": " << std::strerror(errno);
  return st;
}

// What a write in a child process came to, as its exit status.
enum Outcome : int {
  kWritten = 0,
  kFileError = 10,         // OrvFileError naming the file
  kFileErrorUnnamed = 11,  // OrvFileError that does not say which file
  kOtherError = 20,
  kSetupFailed = 30,
};

int try_write(const fs::path& f, const std::string& bytes) {
  try {
    replace_file_contents(f, bytes);
    return kWritten;
  } catch (const OrvFileError& e) {
    return std::string(e.what()).find(f.string()) != std::string::npos ? kFileError
                                                                       : kFileErrorUnnamed;
  } catch (...) {
    return kOtherError;
  }
}

// The body's exit status in a child process (see child_process.hpp).
int in_child(const std::function<int()>& body) { return test::in_child(body, kOtherError); }

// Puts process-wide state (working folder, umask) back even when a write throws.
struct OnExit {
  std::function<void()> undo;
  ~OnExit() { undo(); }
};

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("orv_fileio_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Children that drop to nobody must reach their folders.
    ::chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    if (!mount_.empty() && ::umount(mount_.c_str()) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A folder on a fresh tmpfs of the size, or an empty path where mounting is
  // not allowed here.
  fs::path small_file_system(const char* size) {
    const fs::path at = dir_ / "small";
    fs::create_directories(at);
    const std::string options = std::string("size=") + size + ",mode=0755";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return {};
    mount_ = at;
    return at;
  }

  fs::path dir_;
  fs::path mount_;
};

// ---------------------------------------------------------------- content

TEST_F(FileIo, FileHoldsExactlyTheLastBytesWritten) {
  // One file through creation, shrinking to nothing, growing large, shrinking
  // again: each step leaves exactly its bytes and nothing else in the folder.
  const struct {
    const char* what;
    std::string bytes;
  } steps[] = {
      {"created", "[Mixer1]\nScale=2\n"},           {"emptied", ""},
      {"grown to megabytes", pattern(5u << 20, 1)}, {"shrunk", "short\n"},
      {"every byte value", pattern(4096, 2)},
  };
  const fs::path f = dir_ / "parameters.ini";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    replace_file_contents(f, step.bytes);
    EXPECT_EQ(read(f), step.bytes);
    EXPECT_EQ(fs::file_size(f), step.bytes.size());
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"parameters.ini"});
  }
}

TEST_F(FileIo, BareNamesAreWrittenInTheWorkingFolder) {
  // A name without a folder, directly and through a link given the same way.
  {
    const OnExit back{[saved = fs::current_path()] { fs::current_path(saved); }};
    fs::current_path(dir_);
    fs::create_symlink("settings.ini", "current.ini");
    replace_file_contents("settings.ini", "a=1\n");
    replace_file_contents("settings.ini", "a=2\n");
    replace_file_contents("current.ini", "a=3\n");
  }
  EXPECT_EQ(read(dir_ / "settings.ini"), "a=3\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "current.ini")));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"settings.ini", "current.ini"}));
}

TEST_F(FileIo, NewFileTakesTheUmask) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask);
    const fs::path f = dir_ / ("new" + std::to_string(c.umask) + ".ini");
    {
      const OnExit back{[saved = ::umask(c.umask)] { ::umask(saved); }};
      replace_file_contents(f, "x=1\n");
    }
    const struct stat st = stat_of(f);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(read(f), "x=1\n");
  }
}

// ---------------------------------------------------------------- identity

TEST_F(FileIo, RootKeepsAnotherUsersOwnerGroupAndModeBits) {
  if (!is_root()) GTEST_SKIP() << "needs root to own files for another user";
  const mode_t modes[] = {0640, 0600, 02750, 04755, 06711, 01644, 0444};
  for (const mode_t mode : modes) {
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
    const fs::path f = dir_ / ("plant" + std::to_string(mode) + ".ini");
    put(f, "old\n");
    ASSERT_EQ(::chown(f.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod(f.c_str(), mode), 0);  // after chown, which clears setuid/setgid
    const std::string bytes = pattern(10000, mode);
    replace_file_contents(f, bytes);
    const struct stat st = stat_of(f);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNogroup);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(read(f), bytes);
  }
  EXPECT_EQ(names_in(dir_).size(), std::size(modes));
}

TEST_F(FileIo, HardLinkedFileIsRewrittenForEveryName) {
  const struct {
    const char* what;
    std::string old_bytes;
    std::string new_bytes;
  } cases[] = {
      {"shorter", pattern(20000, 3), "Scale=2\n"},
      {"longer", "Scale=1\n", pattern(300000, 4)},
      {"emptied", "Scale=1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path sub = dir_ / c.what;
    fs::create_directories(sub);
    const fs::path a = sub / "parameters.ini";
    const fs::path b = sub / "parameters.bak";
    put(a, c.old_bytes);
    fs::create_hard_link(a, b);
    const ino_t inode = stat_of(a).st_ino;
    replace_file_contents(a, c.new_bytes);
    EXPECT_EQ(read(a), c.new_bytes);
    EXPECT_EQ(read(b), c.new_bytes);
    EXPECT_EQ(stat_of(a).st_ino, inode);
    EXPECT_EQ(stat_of(b).st_ino, inode);
    EXPECT_EQ(stat_of(a).st_nlink, 2u);
    EXPECT_EQ(names_in(sub), (std::set<std::string>{"parameters.ini", "parameters.bak"}));
  }
}

TEST_F(FileIo, SymbolicLinksStayAndTheFileTheyNameIsWritten) {
  struct Case {
    const char* what;
    bool absolute;
    bool chained;        // a link to a link
    bool target_exists;  // a dangling link gets its file created
  };
  const Case cases[] = {
      {"relative", false, false, true},
      {"absolute", true, false, true},
      {"chain", false, true, true},
      {"dangling relative", false, false, false},
      {"dangling absolute", true, false, false},
      {"dangling chain", true, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = dir_ / ("case" + std::to_string(++n));
    const fs::path real = root / "real";
    const fs::path links = root / "links";
    fs::create_directories(real);
    fs::create_directories(links);
    const fs::path target = real / "params.ini";
    if (c.target_exists) put(target, "old\n");
    // Relative links count from their own folder.
    const fs::path to_target = c.absolute ? target : fs::path("../real/params.ini");
    const fs::path link = links / "params.ini";
    fs::path first_hop = to_target;
    if (c.chained) {
      fs::create_symlink(to_target, links / "hop.ini");
      first_hop = c.absolute ? links / "hop.ini" : fs::path("hop.ini");
    }
    fs::create_symlink(first_hop, link);
    const auto links_before = names_in(links);

    replace_file_contents(link, "new\n");

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), first_hop);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(read(target), "new\n");
    EXPECT_EQ(names_in(real), std::set<std::string>{"params.ini"});
    EXPECT_EQ(names_in(links), links_before);
  }
}

// The kernel's format of a POSIX ACL in its extended attribute (little-endian):
// owner rw-, user nobody r--, group r--, mask r--, other ---.
std::string access_acl() {
  std::string blob;
  auto u16 = [&](unsigned v) {
    blob += static_cast<char>(v & 0xff);
    blob += static_cast<char>((v >> 8) & 0xff);
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) blob += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  u32(2);  // version
  const struct {
    unsigned tag, perm;
    std::uint32_t id;
  } entries[] = {{0x01, 6, 0xffffffffu},
                 {0x02, 4, kNobody},
                 {0x04, 4, 0xffffffffu},
                 {0x10, 4, 0xffffffffu},
                 {0x20, 0, 0xffffffffu}};
  for (const auto& e : entries) {
    u16(e.tag);
    u16(e.perm);
    u32(e.id);
  }
  return blob;
}

std::string get_attribute(const fs::path& f, const char* name) {
  char buf[512];
  const ssize_t n = ::getxattr(f.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
}

TEST_F(FileIo, ExtendedAttributesAreKept) {
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"user.orv.origin", "plant 3"},
      {"system.posix_acl_access", access_acl()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f = dir_ / (std::string(c.name) + ".ini");
    put(f, "old\n");
    if (::setxattr(f.c_str(), c.name, c.value.data(), c.value.size(), 0) != 0) {
      if (errno == ENOTSUP) GTEST_SKIP() << "no " << c.name << " on this file system";
      FAIL() << "setxattr: " << std::strerror(errno);
    }
    const std::string before = get_attribute(f, c.name);
    const struct stat st = stat_of(f);
    replace_file_contents(f, "new\n");
    EXPECT_EQ(read(f), "new\n");
    EXPECT_EQ(get_attribute(f, c.name), before);
    EXPECT_EQ(stat_of(f).st_mode, st.st_mode);
  }
  EXPECT_EQ(names_in(dir_).size(), std::size(cases));
}

// A writer without privileges, in a child process that becomes nobody.
TEST_F(FileIo, UnprivilegedWriterKeepsOrRefusesAsTheFileAllows) {
  if (!is_root()) GTEST_SKIP() << "needs root to prepare files for nobody";
  struct Case {
    const char* what;
    uid_t dir_uid;
    gid_t dir_gid;
    mode_t dir_mode;
    uid_t file_uid;
    gid_t file_gid;
    mode_t file_mode;
    int outcome;
    bool same_inode;  // had to be rewritten in place
  };
  const Case cases[] = {
      // The plant's case: the folder is not ours, the file is.
      {"read-only folder", 0, 0, 0755, kNobody, kNogroup, 0644, kWritten, true},
      {"own folder and file", kNobody, kNogroup, 0755, kNobody, kNogroup, 0640, kWritten, false},
      {"group the writer is not in", kNobody, kNogroup, 0755, kNobody, 0, 0664, kWritten, true},
      // Writable through its group: a replacement would become the writer's.
      {"another owner, writer's group", kNobody, kNogroup, 0755, 0, kNogroup, 0664, kWritten, true},
      {"file of another user", kNobody, kNogroup, 0755, 0, 0, 0644, kFileError, true},
      {"own read-only file", kNobody, kNogroup, 0755, kNobody, kNogroup, 0444, kFileError, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / ("case" + std::to_string(++n));
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.dir_uid, c.dir_gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.dir_mode), 0);
    const fs::path f = folder / "parameters.ini";
    const std::string old_bytes = pattern(3000, 5);
    const std::string new_bytes = pattern(5000, 6);
    put(f, old_bytes);
    ASSERT_EQ(::chown(f.c_str(), c.file_uid, c.file_gid), 0);
    ASSERT_EQ(::chmod(f.c_str(), c.file_mode), 0);
    const struct stat before = stat_of(f);

    const int outcome =
        in_child([&] { return become_nobody() ? try_write(f, new_bytes) : kSetupFailed; });

    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(read(f), c.outcome == kWritten ? new_bytes : old_bytes);
    const struct stat after = stat_of(f);
    EXPECT_EQ(after.st_uid, c.file_uid);
    EXPECT_EQ(after.st_gid, c.file_gid);
    EXPECT_EQ(after.st_mode & 07777, c.file_mode);
    if (c.same_inode) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(names_in(folder), std::set<std::string>{"parameters.ini"});
  }
}

// ---------------------------------------------------------------- failures

TEST_F(FileIo, RefusalsNameTheFileAndLeaveTheFolderAlone) {
  fs::create_directories(dir_ / "a folder.ini");
  fs::create_symlink("loop2.ini", dir_ / "loop1.ini");
  fs::create_symlink("loop1.ini", dir_ / "loop2.ini");
  fs::create_symlink("missing/params.ini", dir_ / "into-missing.ini");
  const auto before = names_in(dir_);
  const char* const names[] = {"missing/params.ini", "a folder.ini", "loop1.ini",
                               "into-missing.ini"};
  for (const auto write : {&replace_file_contents, &append_file_contents}) {
    for (const char* name : names) {
      SCOPED_TRACE(::testing::Message()
                   << name << (write == &replace_file_contents ? ", replacing" : ", appending"));
      const fs::path f = dir_ / name;
      try {
        write(f, "x\n");
        ADD_FAILURE() << "written";
      } catch (const OrvFileError& e) {
        EXPECT_NE(std::string(e.what()).find(f.string()), std::string::npos) << e.what();
      }
      EXPECT_EQ(names_in(dir_), before);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "a folder.ini"));
}

// Out of room part-way: on a full file system (a small tmpfs where root may
// mount one) or past the process's file size limit, which cuts a write short
// the same way and works anywhere.
enum class Room { kDiskFull, kSizeLimit };

struct NoRoomCase {
  const char* name;
  Room room;
  bool hard_linked;  // forces the rewrite in place
};

void PrintTo(const NoRoomCase& c, std::ostream* os) { *os << c.name; }

class FileIoNoRoom : public FileIo, public ::testing::WithParamInterface<NoRoomCase> {};

TEST_P(FileIoNoRoom, OldContentSurvivesByteForByte) {
  const NoRoomCase& c = GetParam();
  fs::path folder;
  if (c.room == Room::kDiskFull) folder = small_file_system("64k");
  const bool size_limit = folder.empty();
  if (size_limit) {
    folder = dir_ / "limited";
    fs::create_directories(folder);
  }
  const fs::path f = folder / "parameters.ini";
  const fs::path other = folder / "parameters.lnk";
  const std::string old_bytes = pattern(8 << 10, 7);
  const std::string new_bytes = pattern(96 << 10, 8);  // beyond 64k and beyond the limit
  put(f, old_bytes);
  if (c.hard_linked) fs::create_hard_link(f, other);
  const auto names = names_in(folder);
  const struct stat before = stat_of(f);

  const int outcome = in_child([&] {
    if (size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);  // a short write with EFBIG, not a killed process
      const rlimit limit{16 << 10, 16 << 10};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return static_cast<int>(kSetupFailed);
    }
    return try_write(f, new_bytes);
  });

  EXPECT_EQ(outcome, kFileError);
  EXPECT_TRUE(read(f) == old_bytes) << "size now " << fs::file_size(f);
  const struct stat after = stat_of(f);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  if (c.hard_linked) {
    EXPECT_TRUE(read(other) == old_bytes);
  }
  if (!size_limit) {
    // A full disk is found out before any byte of the file changes; a write
    // cut short later can only be undone.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  EXPECT_EQ(names_in(folder), names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileIoNoRoom,
    ::testing::Values(NoRoomCase{"DiskFullByRename", Room::kDiskFull, false},
                      NoRoomCase{"DiskFullInPlace", Room::kDiskFull, true},
                      NoRoomCase{"WriteCutShortByRename", Room::kSizeLimit, false},
                      NoRoomCase{"WriteCutShortInPlace", Room::kSizeLimit, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A limit that the old file already passes stops the rewrite in place where
// the new bytes stopped: putting back what went out is enough, and the error
// says that the old content is back rather than that restoring it failed. A
// limit that does not even let the old content into the rollback journal
// stops the write before the file is touched.
TEST_F(FileIo, WriteCutShortWithinTheOldFileIsPutBack) {
  const struct {
    const char* what;
    std::size_t old_size;
    std::size_t new_size;
    rlim_t limit;
    const char* message;
  } cases[] = {
      {"new content larger", 32 << 10, 96 << 10, 40 << 10, "the old content was put back"},
      {"no room for the journal", 64 << 10, 48 << 10, 16 << 10,
       "cannot write the rollback journal"},
  };
  enum : int { kPutBack = 1, kOtherMessage = 2, kNoFileError = 3 };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path f = dir_ / ("parameters" + std::to_string(++n) + ".ini");
    const fs::path other = dir_ / ("parameters" + std::to_string(n) + ".lnk");
    const std::string old_bytes = pattern(c.old_size, 10 + n);
    put(f, old_bytes);
    fs::create_hard_link(f, other);  // in place

    const int outcome = in_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return static_cast<int>(kSetupFailed);
      try {
        replace_file_contents(f, pattern(c.new_size, 20 + n));
        return static_cast<int>(kWritten);
      } catch (const OrvFileError& e) {
        const std::string message = e.what();
        return message.find(c.message) != std::string::npos ? static_cast<int>(kPutBack)
                                                            : static_cast<int>(kOtherMessage);
      } catch (...) {
        return static_cast<int>(kNoFileError);
      }
    });

    EXPECT_EQ(outcome, kPutBack);
    EXPECT_TRUE(read(f) == old_bytes) << "size now " << fs::file_size(f);
    EXPECT_TRUE(read(other) == old_bytes);
    EXPECT_EQ(names_in(dir_).count("." + f.filename().string() + ".orvjournal"), 0u);
  }
}

TEST_F(FileIo, NextWriteRemovesOnlyTheStaleTemporariesOfItsFile) {
  // What killed writers leave, beside what must stay: a temporary a live
  // writer holds, names that only look alike, other files' temporaries.
  struct Entry {
    const char* name;
    enum { kFile, kHeld, kFolder, kLink } kind;
    bool removed;
  };
  const Entry entries[] = {
      {".plant.ini.orvtmp4242-0-1a2b3c", Entry::kFile, true},
      {".plant.ini.orvtmp7-15-f", Entry::kFile, true},
      {".plant.ini.orvtmp4243-1-abc", Entry::kHeld, false},
      {".plant.ini.orvtmp9-9-9", Entry::kFolder, false},
      {".plant.ini.orvtmp8-8-8", Entry::kLink, false},
      {".plant.ini.orvtmpnotes", Entry::kFile, false},
      {".plant.ini.orvtmp1-2-3.bak", Entry::kFile, false},
      {".plant.ini.orvtmp1-2-G", Entry::kFile, false},
      {"plant.ini.orvtmp1-2-3", Entry::kFile, false},
      {".base.ini.orvtmp1-2-3", Entry::kFile, false},
      {".plant.ini.orvtmp", Entry::kFile, false},
  };
  const fs::path f = dir_ / "plant.ini";
  put(f, "[A]\n");
  std::vector<int> held;
  for (const Entry& e : entries) {
    const fs::path p = dir_ / e.name;
    switch (e.kind) {
      case Entry::kFile:
        put(p, "left");
        break;
      case Entry::kHeld: {
        put(p, "being written");
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        held.push_back(fd);
        break;
      }
      case Entry::kFolder:
        fs::create_directory(p);
        break;
      case Entry::kLink:
        fs::create_symlink("elsewhere", p);
        break;
    }
  }
  replace_file_contents(f, "[B]\n");
  EXPECT_EQ(read(f), "[B]\n");
  for (const Entry& e : entries) {
    EXPECT_EQ(fs::exists(fs::symlink_status(dir_ / e.name)), !e.removed) << e.name;
  }
  for (const int fd : held) ::close(fd);
  // Once its writer lets go, the next write takes that one too.
  replace_file_contents(f, "[C]\n");
  EXPECT_FALSE(fs::exists(dir_ / ".plant.ini.orvtmp4243-1-abc"));
}

TEST_F(FileIo, WriterKilledHalfWayLeavesOldOrNewContent) {
  // Killed while writing, flushing or renaming: whenever the kill lands, the
  // file is whole (or, when it was missing, absent). A kill between naming the
  // replacement and the rename can leave that complete replacement beside
  // the file; the next write removes it.
  const std::string big = pattern(64u << 20, 9);
  const std::string old_bytes = "Scale=1\n";
  const useconds_t delays[] = {0, 2000, 10000, 50000};
  for (const bool existed : {true, false}) {
    for (const useconds_t delay : delays) {
      SCOPED_TRACE(::testing::Message()
                   << (existed ? "existing" : "new") << " file, kill after " << delay << " us");
      const fs::path folder =
          dir_ / ("kill" + std::to_string(existed) + "_" + std::to_string(delay));
      fs::create_directories(folder);
      const fs::path f = folder / "batch.json";
      if (existed) put(f, old_bytes);
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(ready[0]);
        const char go = 'g';
        if (::write(ready[1], &go, 1) != 1) ::_exit(kSetupFailed);
        ::_exit(try_write(f, big));
      }
      ::close(ready[1]);
      char go = 0;
      EXPECT_EQ(::read(ready[0], &go, 1), 1);
      ::close(ready[0]);
      if (delay) ::usleep(delay);
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // Either outcome of the race is fine; a failed write is not.
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), kWritten);
      }

      std::set<std::string> left = names_in(folder);
      for (auto it = left.begin(); it != left.end();) {
        if (it->rfind(".batch.json.orvtmp", 0) != 0) {
          ++it;
          continue;
        }
        EXPECT_TRUE(read(folder / *it) == big) << *it << " is not the complete replacement";
        it = left.erase(it);
      }
      if (fs::exists(f)) {
        const std::string now = read(f);
        EXPECT_TRUE(now == big || (existed && now == old_bytes)) << "size " << now.size();
        EXPECT_EQ(left, std::set<std::string>{"batch.json"});
      } else {
        EXPECT_FALSE(existed);
        EXPECT_TRUE(left.empty());
      }
      replace_file_contents(f, old_bytes);
      EXPECT_EQ(names_in(folder), std::set<std::string>{"batch.json"});
      fs::remove_all(folder);
    }
  }
}

// ---------------------------------------------------------------- locks and journal

// Appends a line to the file under its lock, as the section writers do.
void append_line(const fs::path& f, const std::string& line) {
  rewrite_file_contents(
      f, [&](const std::optional<std::string>& old) { return old.value_or("") + line + "\n"; });
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    out.insert(text.substr(start, lf - start));
  return out;
}

TEST_F(FileIo, ConcurrentReadModifyWritesLoseNoUpdate) {
  // Two processes each add their own lines to one file, read-modify-write:
  // every line that was reported written is there at the end. Without the
  // lock about a third of them were lost; the hard link takes the in-place
  // way, where interleaved writers also mixed the bytes.
  constexpr int kWrites = 150;
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in place (hard link)" : "replaced by rename");
    const fs::path f = dir_ / (linked ? "linked.ini" : "batch.ini");
    put(f, "");
    if (linked) fs::create_hard_link(f, dir_ / "linked.bak");
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
      writers[w] = ::fork();
      ASSERT_GE(writers[w], 0);
      if (writers[w] == 0) {
        int code = 0;
        try {
          for (int i = 0; i < kWrites; ++i)
            append_line(f, std::string(1, 'A' + w) + std::to_string(i));
        } catch (...) {
          code = kFileError;
        }
        ::_exit(code);
      }
    }
    for (const pid_t pid : writers) EXPECT_EQ(test::wait_for(pid), kWritten);
    const std::set<std::string> lines = lines_of(read(f));
    EXPECT_EQ(lines.size(), 2u * kWrites);
    for (int w = 0; w < 2; ++w)
      for (int i = 0; i < kWrites; ++i)
        EXPECT_TRUE(lines.count(std::string(1, 'A' + w) + std::to_string(i)))
            << char('A' + w) << i << " is lost";
  }
}

TEST_F(FileIo, WaitForAnotherWriterIsBounded) {
  // A lock held elsewhere (here: on another open file description) makes
  // readers and writers wait, then give up naming the file; the file is
  // untouched.
  const fs::path f = dir_ / "placements.ini";
  put(f, "old\n");
  const int holder = ::open(f.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto saved = file_lock_timeout();
  const OnExit back{[&] {
    set_file_lock_timeout(saved);
    ::close(holder);
  }};
  set_file_lock_timeout(std::chrono::milliseconds(200));
  const std::function<void()> attempts[] = {
      [&] { replace_file_contents(f, "new\n"); },
      [&] { append_line(f, "x"); },
      [&] { (void)read_file_bytes(f); },
  };
  for (const auto& attempt : attempts) {
    try {
      attempt();
      ADD_FAILURE() << "went on while another writer held the file";
    } catch (const OrvFileError& e) {
      EXPECT_NE(std::string(e.what()).find(f.string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("another writer"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(read(f), "old\n");
  ::flock(holder, LOCK_UN);
  replace_file_contents(f, "new\n");
  EXPECT_EQ(read(f), "new\n");
}

std::vector<std::string> journals_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& name : names_in(dir))
    if (name.find(".orvjournal") != std::string::npos) out.push_back(name);
  return out;
}

TEST_F(FileIo, KilledInPlaceRewriteReadsAsOldOrNew) {
  // A hard-linked file is rewritten in place; a writer killed at a random
  // moment leaves a rollback journal, and the next access puts the old
  // content back. Whatever the moment, the file then reads as exactly one of
  // the two contents and no journal is left. Without the journal a few kills
  // in a hundred left the new content's head on the old content's tail.
  constexpr int kKills = 120;
  const std::string contents[2] = {pattern(3u << 20, 21), pattern((3u << 20) + 4099, 22)};
  const fs::path f = dir_ / "batch.ini";
  put(f, contents[0]);
  fs::create_hard_link(f, dir_ / "batch.bak");
  // How long one rewrite takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  replace_file_contents(f, contents[1]);
  replace_file_contents(f, contents[0]);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start) /
                    2;
  std::uint32_t seed = 12345;
  int current = 0, killed_midway = 0;
  for (int round = 0; round < kKills; ++round) {
    const int next = 1 - current;
    seed = seed * 1664525u + 1013904223u;
    const auto delay = static_cast<useconds_t>(seed % static_cast<std::uint32_t>(span.count() + 1));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(try_write(f, contents[next]));
    ::usleep(delay);
    ::kill(pid, SIGKILL);
    const int status = test::wait_for(pid);
    if (status != kWritten) {
      ASSERT_EQ(status, 128 + SIGKILL);
      if (!journals_in(dir_).empty()) ++killed_midway;
    }
    const std::optional<std::string> now = read_file_bytes(f);
    ASSERT_TRUE(now.has_value());
    const bool is_old = *now == contents[current], is_new = *now == contents[next];
    ASSERT_TRUE(is_old || is_new) << "round " << round << ": a mixed file of " << now->size()
                                  << " bytes";
    if (status == kWritten) {
      EXPECT_TRUE(is_new) << "round " << round;
    }
    EXPECT_TRUE(journals_in(dir_).empty()) << "round " << round;
    EXPECT_EQ(read(dir_ / "batch.bak"), *now);
    if (is_new) current = next;
  }
  // The kills must have landed inside rewrites for the test to mean anything.
  EXPECT_GT(killed_midway, 0);
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"batch.ini", "batch.bak"}));
}

TEST_F(FileIo, TwoInPlaceWritersLeaveOneWholeContent) {
  // Two big rewrites of a hard-linked file at once: the file ends as one of
  // them, never cut short or padded.
  const std::string contents[2] = {pattern(4u << 20, 31), pattern((4u << 20) - 777, 32)};
  const fs::path f = dir_ / "plant.ini";
  put(f, "old\n");
  fs::create_hard_link(f, dir_ / "plant.bak");
  for (int round = 0; round < 20; ++round) {
    pid_t pids[2];
    for (int w = 0; w < 2; ++w) {
      pids[w] = ::fork();
      ASSERT_GE(pids[w], 0);
      if (pids[w] == 0) ::_exit(try_write(f, contents[w]));
    }
    for (const pid_t pid : pids) EXPECT_EQ(test::wait_for(pid), kWritten);
    const std::string now = read(f);
    ASSERT_TRUE(now == contents[0] || now == contents[1])
        << "round " << round << ": " << now.size() << " bytes";
  }
}

// ---------------------------------------------------------------- any file a user can name

TEST_F(FileIo, InodeFlagsStayWithTheFile) {
  // nodump, noatime and sync (chattr +d +A +S) belong to the file as much as
  // its mode; a rename used to drop them.
  const fs::path f = dir_ / "placements.ini";
  put(f, "old\n");
  const int wanted = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;
  {
    const int fd = ::open(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool settable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          (flags |= wanted, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    if (!settable)
      GTEST_SKIP() << "the file system of " << dir_
                   << " has no inode flags: " << std::strerror(errno);
  }
  for (const std::string& bytes : {std::string("new\n"), pattern(100000, 5)}) {
    replace_file_contents(f, bytes);
    EXPECT_EQ(read(f), bytes);
    const int fd = ::open(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    EXPECT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    ::close(fd);
    EXPECT_EQ(flags & wanted, wanted) << std::hex << flags;
  }
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"placements.ini"});
}

TEST_F(FileIo, LongestNamesAreWrittenAgainAndAgain) {
  // 255 bytes is the most a name may have; the hidden helpers beside it must
  // not need more. Also on the in-place way, which keeps a journal.
  const std::string name = std::string(251, 'p') + ".ini";
  ASSERT_EQ(name.size(), 255u);
  const fs::path f = dir_ / name;
  for (int i = 0; i < 3; ++i) {
    replace_file_contents(f, "Scale=" + std::to_string(i) + "\n");
    append_line(f, "Extra=" + std::to_string(i));
    EXPECT_EQ(read(f), "Scale=" + std::to_string(i) + "\nExtra=" + std::to_string(i) + "\n");
  }
  fs::create_hard_link(f, dir_ / "short.ini");
  replace_file_contents(f, "in place\n");
  EXPECT_EQ(read(dir_ / "short.ini"), "in place\n");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{name, "short.ini"}));
}

TEST_F(FileIo, SpecialFilesAreRefusedAtOnce) {
  // A FIFO nobody writes, a device that never ends, and links to them: every
  // reader and writer refuses at once, naming the file, and never waits. A
  // child runs each, so a hang shows as a timeout rather than a stuck test.
  const fs::path fifo = dir_ / "params.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path to_zero = dir_ / "zero.jsons";
  fs::create_symlink("/dev/zero", to_zero);
  const fs::path to_fifo = dir_ / "link.ini";
  fs::create_symlink("params.ini", to_fifo);
  for (const fs::path& f : {fifo, to_zero, to_fifo, fs::path("/dev/null")}) {
    const std::function<void()> uses[] = {
        [&] { (void)read_file_bytes(f); },
        [&] { replace_file_contents(f, "x\n"); },
        [&] { append_line(f, "x"); },
        [&] { append_file_contents(f, "x\n"); },
    };
    for (std::size_t u = 0; u < std::size(uses); ++u) {
      SCOPED_TRACE(::testing::Message() << f << ", use " << u);
      const int status = in_child([&] {
        ::alarm(10);
        try {
          uses[u]();
          return int{kWritten};
        } catch (const OrvFileError& e) {
          return std::string(e.what()).find(f.string()) != std::string::npos
                     ? int{kFileError}
                     : int{kFileErrorUnnamed};
        }
      });
      EXPECT_EQ(status, kFileError);
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// ---------------------------------------------------------------- appending

TEST_F(FileIo, AppendAddsItsBytesAtTheEndOfTheSameFile) {
  // Missing, empty and holding bytes without a final line end: each gets the
  // pieces after what it held, byte for byte, on the same inode.
  const struct {
    const char* what;
    std::optional<std::string> old;
  } cases[] = {{"missing", std::nullopt}, {"empty", ""}, {"no final line end", "{\"t\": 1}"}};
  const std::string binary("\0\r\n\xff", 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path f = dir_ / (std::string(c.what) + ".jsons");
    if (c.old) put(f, *c.old);
    const OnExit back{[saved = ::umask(027)] { ::umask(saved); }};
    append_file_contents(f, "a\n");
    const ino_t inode = stat_of(f).st_ino;
    append_file_contents(f, binary);
    append_file_contents(f, "");
    EXPECT_EQ(read(f), c.old.value_or("") + "a\n" + binary);
    EXPECT_EQ(stat_of(f).st_ino, inode);
    if (!c.old) {
      EXPECT_EQ(stat_of(f).st_mode & 07777, 0640u);
    }
  }
}

TEST_F(FileIo, AppendCutShortTakesItsPartBack) {
  // Past the process's file size limit a write is cut short: the file goes
  // back to what it held, and one that the call created goes away.
  const struct {
    const char* what;
    std::optional<std::string> old;
  } cases[] = {{"existing", pattern(8 << 10, 3)}, {"created", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path f = dir_ / (std::string(c.what) + ".jsons");
    if (c.old) put(f, *c.old);
    const int outcome = in_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{12 << 10, 12 << 10};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return int{kSetupFailed};
      try {
        append_file_contents(f, pattern(16 << 10, 4));
        return int{kWritten};
      } catch (const OrvFileError& e) {
        const std::string what = e.what();
        return what.find(f.string() + ": append failed") == 0 &&
                       what.find("may remain") == std::string::npos
                   ? int{kFileError}
                   : int{kFileErrorUnnamed};
      }
    });
    EXPECT_EQ(outcome, kFileError);
    if (c.old) {
      EXPECT_TRUE(read(f) == *c.old) << "size now " << fs::file_size(f);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(f)));
    }
  }
}

TEST_F(FileIo, ReadingTellsMissingFromUnreadable) {
  // Only a missing file reads as "no file"; one that is there but cannot be
  // read is an error naming it, or a caller would take it for empty.
  EXPECT_FALSE(read_file_bytes(dir_ / "missing.ini").has_value());
  EXPECT_FALSE(read_file_bytes(dir_ / "no_folder" / "missing.ini").has_value());
  const fs::path folder = dir_ / "set";
  fs::create_directories(folder);
  EXPECT_THROW((void)read_file_bytes(folder), OrvFileError);
  const fs::path f = dir_ / "base.ini";
  put(f, "[Lifts]\n");
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  if (!is_root()) GTEST_SKIP() << "needs root to read as another user";
  const int status = in_child([&] {
    if (!become_nobody()) return int{kSetupFailed};
    try {
      (void)read_file_bytes(f);
      return int{kWritten};
    } catch (const OrvFileError& e) {
      const std::string what = e.what();
      return what.find(f.string()) != std::string::npos &&
                     what.find("Permission denied") != std::string::npos
                 ? int{kFileError}
                 : int{kFileErrorUnnamed};
    }
  });
  EXPECT_EQ(status, kFileError);
}

}  // namespace
}  // namespace orv
