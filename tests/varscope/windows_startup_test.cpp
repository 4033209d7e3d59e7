// The program as a Windows process: --help and --version before anything is
// loaded, the library it looks for (/orvsys/libsh64.dll on the current drive,
// or exactly the file --libsh names) and what it says when that is missing,
// and closing the window ending it with status 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "options.hpp"
#include "stand_in.hpp"
#include "startup.hpp"
#include "support/temp_tree.hpp"

namespace varscope {
namespace {

namespace fs = std::filesystem;

struct ProcessResult {
  int status;
  std::string out;  // CR LF read as LF
  std::string err;
};

std::string slurp_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  std::erase(text, '\r');
  return text;
}

// An inheritable handle of a new file for a child's output.
HANDLE output_file(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path.string());
  return h;
}

// Sets a variable in the environment that children get (the C runtime's copy
// and the system's), or removes it when `value` is null.
void child_env(const char* name, const char* value) {
  orv::test::set_env(name, value);
  SetEnvironmentVariableA(name, value);
}

// Runs the program with the arguments in `workdir` (the test's own when
// empty), its output captured, and waits for it at most a minute.
ProcessResult run(const fs::path& program, const std::vector<std::string>& args,
                  const fs::path& workdir = {}) {
  // The stand-in's variables, as ScopedPlant set them, for the child too.
  for (const char* name : {"ORV_SHM_NAME", "ORV_PLANT"}) child_env(name, std::getenv(name));
  const std::string id = orv::test::unique_suffix();
  const fs::path out = fs::temp_directory_path() / ("varscope_out_" + id);
  const fs::path err = fs::temp_directory_path() / ("varscope_err_" + id);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nullptr;
  start.hStdOutput = output_file(out);
  start.hStdError = output_file(err);
  std::wstring command = L"\"" + program.wstring() + L"\"";
  for (const std::string& a : args) command += L" \"" + fs::path(a).wstring() + L"\"";
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     workdir.empty() ? nullptr : workdir.c_str(), &start, &process);
  CloseHandle(start.hStdOutput);
  CloseHandle(start.hStdError);
  if (!started) throw std::runtime_error("cannot start " + program.string());
  DWORD code = 0;
  if (WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 124);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  ProcessResult r{static_cast<int>(code), slurp_lines(out), slurp_lines(err)};
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(err, ec);
  return r;
}

fs::path varscope_exe() { return fs::path(orv::test::kBinaryDir) / "varscope.exe"; }

fs::path this_exe() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// A platform that does not exist: a program that got as far as Qt would fail
// on it, so an error before it shows that nothing was loaded too early.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { child_env("QT_QPA_PLATFORM", "no-such-platform"); }
  void TearDown() override { child_env("QT_QPA_PLATFORM", "offscreen"); }
};

TEST_F(ProgramTest, HelpAndVersionBeforeAnythingIsLoaded) {
  const ProcessResult version = run(varscope_exe(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "varscope 5.0\n");
  EXPECT_EQ(version.err, "");
  const ProcessResult help = run(varscope_exe(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, help_text());
  EXPECT_NE(help.out.find("/orvsys/libsh64.dll on the current drive"), std::string::npos);
  const ProcessResult wrong = run(varscope_exe(), {"--verbose"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "varscope: unknown option --verbose (see varscope --help)\n");
}

// Without the control system's library the message names the file it tried,
// with its drive, and how to name another; a path given is that very file.
TEST_F(ProgramTest, LibraryNotFoundNamesTheDllPathItTried) {
  orv::test::TempTree tree;  // a working folder on the temporary folder's drive
  if (fs::exists(fs::path("/orvsys/libsh64.dll").make_preferred()))
    GTEST_SKIP() << "an installation's /orvsys/libsh64.dll is on this drive";
  const std::string drive = fs::current_path().root_name().string();
  const ProcessResult r = run(varscope_exe(), {}, fs::current_path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("varscope: " + drive + "\\orvsys\\libsh64.dll: "), 0u) << r.err;
  EXPECT_NE(r.err.find("varscope: the control system's library is /orvsys/libsh64.dll at the "
                       "root of the current drive; start varscope on the installation's drive, "
                       "or name the library with --libsh PATH\n"),
            std::string::npos)
      << r.err;

  const ProcessResult given =
      run(varscope_exe(), {"--libsh", "control/libsh64.dll"}, fs::current_path());
  EXPECT_EQ(given.status, 1);
  const std::string expected = (fs::current_path() / "control" / "libsh64.dll").string();
  EXPECT_EQ(given.err.find("varscope: " + expected + ": "), 0u) << given.err;
  EXPECT_EQ(given.err.find("--libsh PATH"), std::string::npos) << given.err;
}

// --libsh loads exactly the file named: a faulty build of the stand-in is
// refused for its record size, the stand-in opens the test's table, and the
// program ends with 0 when its window is closed.
TEST_F(ProgramTest, LibshOptionLoadsExactlyThatFile) {
  orv::test::ScopedPlant plant("A B 1\nB $ text\n");
  // The table lives while a process holds it: this one, for the program's run.
  const orv::test::Loaded library(orv::test::stand_in());
  ASSERT_EQ(library.fn<int (*)()>("LibShOpen")(), 0);

  const ProcessResult faulty = run(
      this_exe(), {"--run-varscope-closing-its-window", "--libsh", orv::test::faulty("bad-size")});
  EXPECT_EQ(faulty.status, 1);
  EXPECT_NE(faulty.err.find("varscope: Item structure size mismatch (328 336)"), std::string::npos)
      << faulty.err;

  child_env("QT_QPA_PLATFORM", "offscreen");
  orv::test::TempTree tree;  // no installation around: the note comes first
  const ProcessResult good =
      run(this_exe(), {"--run-varscope-closing-its-window", "--libsh", orv::test::stand_in()},
          fs::current_path());
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "base.ini not found in common paths, skipping it\nclosing varscope v5.0\n");
  library.fn<int (*)()>("LibShClose")();
}

}  // namespace
}  // namespace varscope
