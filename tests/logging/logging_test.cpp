/*
 * Checks the logging module: level names, the line formatter and its local time, the text of
 * exception traces, and what logging_setup adds. logging_setup keeps process-wide state, so the
 * Logging fixture resets it around each test, and each call adds outputs instead of replacing
 * them. File outputs are checked by reading the file back and splitting each line into time,
 * severity and message with kLine. Console behaviour, the default output used before any setup and
 * the report of an unhandled exception are checked in death-test children, whose standard error
 * EXPECT_EXIT matches against a pattern.
 */
#include "orvlib/utils/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/line_ends.hpp"
#include "support/temp_tree.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::TempTree;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::KilledBySignal;
using ::testing::Not;

// Every test starts from a program that has neither logged nor set up its
// log, and leaves it that way for the next one.
class Logging : public ::testing::Test {
 protected:
  // Resetting before as well as after keeps a test unaffected even when the one before it failed
  // midway; since each logging_setup call adds outputs, a leftover output would double the lines
  // of the next test.
  void SetUp() override { detail::reset_logging_for_tests(); }
  void TearDown() override { detail::reset_logging_for_tests(); }
};

// Splits on '\n' with getline, so a final newline gives no empty last entry and an empty file
// gives an empty vector.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(TempTree::read(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "<time>: <SEVERITY>: <message>" with the time in its fixed-width shape.
const std::regex kLine(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}): ([A-Z]+): (.*))");

struct Parsed {
  std::string time, severity, message;
};

// regex_match must cover the whole line; on a mismatch the test is marked failed but goes on, and
// the empty fields then fail whatever the caller compares.
Parsed parse(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) {
    ADD_FAILURE() << "not a log line: " << line;
    return {};
  }
  return {m[1], m[2], m[3]};
}

// Both paths throw: the catch makes the runtime_error the nested cause of an OrvValueError, so
// exception_trace prints the outer one first and then a "caused by" line.
[[noreturn]] void throw_nested() {
  try {
    throw std::runtime_error("root cause");
  } catch (...) {
    std::throw_with_nested(OrvValueError("boom"));
  }
}

// An exception leaving a noexcept function ends the program the way one
// leaving main does: through std::terminate with the exception current.
void escape(void (*fn)()) noexcept { fn(); }

// ---- names and formatter --------------------------------------------------

TEST(LogLevelName, Names) {
  // These names are the severity field of every file line, which kLine matches as capital letters.
  EXPECT_EQ(log_level_name(LogLevel::Debug), "DEBUG");
  EXPECT_EQ(log_level_name(LogLevel::Info), "INFO");
  EXPECT_EQ(log_level_name(LogLevel::Warning), "WARNING");
  EXPECT_EQ(log_level_name(LogLevel::Error), "ERROR");
  EXPECT_EQ(log_level_name(LogLevel::Critical), "CRITICAL");
}

// format calls the virtual format_time for the time field, so a fixed "T" leaves the rest of the
// line to compare exactly.
class FixedTime : public OrvFormatter {
 public:
  std::string format_time(spdlog::log_clock::time_point) const override { return "T"; }
};

TEST(OrvFormatter, LineShapeUsesTheOverriddenTime) {
  struct Case {
    spdlog::level::level_enum level;
    const char* line;
  };
  // spdlog's warn and err come out as WARNING and ERROR, and the "{}" is not substituted: the
  // formatter writes the message as given and ends it with '\n'.
  const std::vector<Case> cases{
      {spdlog::level::debug, "T: DEBUG: msg {}\n"},
      {spdlog::level::info, "T: INFO: msg {}\n"},
      {spdlog::level::warn, "T: WARNING: msg {}\n"},
      {spdlog::level::err, "T: ERROR: msg {}\n"},
      {spdlog::level::critical, "T: CRITICAL: msg {}\n"},
  };
  FixedTime formatter;
  for (const Case& c : cases) {
    const spdlog::details::log_msg msg("root", c.level, "msg {}");
    spdlog::memory_buf_t buf;
    formatter.format(msg, buf);
    EXPECT_EQ(std::string(buf.data(), buf.size()), c.line);
  }
}

TEST(OrvFormatter, LocalTimeWithMicroseconds) {
  const char* old = std::getenv("TZ");
  // The value is copied because the pointer getenv returned may not survive the setenv below.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  using std::chrono::microseconds;
  using std::chrono::seconds;
  struct Case {
    spdlog::log_clock::time_point time;
    const char* text;
  };
  const spdlog::log_clock::time_point epoch{};
  // The fraction always has six digits: a whole second gives .000000, 999999 microseconds is not
  // rounded into the next second, and half a second before the epoch prints the previous second
  // with .500000, so the split is floored, not cut toward zero.
  const std::vector<Case> cases{
      {epoch + seconds(1614841509) + microseconds(41250), "2021-03-04 07:05:09.041250"},
      {epoch + seconds(1614841509), "2021-03-04 07:05:09.000000"},
      {epoch + seconds(1614841509) + microseconds(999999), "2021-03-04 07:05:09.999999"},
      {epoch - microseconds(500000), "1969-12-31 23:59:59.500000"},
  };
  const OrvFormatter formatter;
  for (const Case& c : cases) EXPECT_EQ(formatter.format_time(c.time), c.text);

  ::setenv("TZ", "Europe/Prague", 1);
  ::tzset();
  // After tzset the same moment prints one hour later, with the same microseconds.
  EXPECT_EQ(formatter.format_time(cases[0].time), "2021-03-04 08:05:09.041250");

  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(ExceptionTrace, TypeMessageAndCauses) {
  auto capture = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return exception_trace(std::current_exception());
    }
    return std::string("nothing thrown");
  };
  EXPECT_EQ(capture([] { throw std::runtime_error("plain"); }), "std::runtime_error: plain");
  // raise formats its message with "{}" placeholders, unlike the log_ functions, which take
  // printf-style "%" fields.
  EXPECT_EQ(capture([] { raise<OrvKeyError>("no key {}", 'k'); }), "orv::OrvKeyError: no key k");
  EXPECT_EQ(capture(throw_nested),
            "orv::OrvValueError: boom\ncaused by: std::runtime_error: root cause");
  // An exception that is no std::exception gives only its type name, with no colon or message.
  EXPECT_EQ(capture([] { throw 42; }), "int");
  EXPECT_EQ(exception_trace(nullptr), "");
}

// ---- logging_setup: file outputs -------------------------------------------

TEST_F(Logging, FileLineShapeAndLocalTime) {
  TempTree tree;
  // The missing folders of the path are created. Tests that pass false as the third argument see
  // no console lines; those that leave it out do.
  logging_setup(LogLevel::Debug, fs::path("logs/a/tool.log"), false);
  ASSERT_TRUE(fs::is_directory("logs/a"));
  const auto before = spdlog::log_clock::now();
  log_debug("using %s for %s", "base.ini", 2.0);
  const auto after = spdlog::log_clock::now();

  // One whole line, ended as the platform ends lines (CR LF on Windows).
  const std::string raw = TempTree::read("logs/a/tool.log");
  // Removing every CR and converting back with native_lines must give the raw bytes, so each line
  // end is exactly the platform's.
  std::string plain = raw;
  std::erase(plain, '\r');
  EXPECT_EQ(raw, test::native_lines(plain));
  EXPECT_TRUE(plain.ends_with('\n'));
  const auto lines = lines_of("logs/a/tool.log");
  ASSERT_EQ(lines.size(), 1u);
  const Parsed p = parse(lines[0]);
  EXPECT_EQ(p.severity, "DEBUG");
  EXPECT_EQ(p.message, "using base.ini for 2.0");
  // The fixed-width time sorts like the moments it names.
  const OrvFormatter f;
  // Comparing texts works because the fixed-width, zero-padded time sorts as text in the same
  // order as the moments.
  EXPECT_LE(f.format_time(before), p.time);
  EXPECT_GE(f.format_time(after), p.time);
}

TEST_F(Logging, ThresholdAppliesToEveryOutputOfTheCall) {
  TempTree tree;
  logging_setup(LogLevel::Warning, fs::path("w.log"), false);
  log_debug("d");
  log_info("i");
  log_warning("w");
  log_error("e");
  log_critical("c");
  std::vector<std::string> got;
  for (const auto& line : lines_of("w.log")) {
    const Parsed p = parse(line);
    got.push_back(p.severity + " " + p.message);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"WARNING w", "ERROR e", "CRITICAL c"}));
}

TEST_F(Logging, EachCallAddsOutputs) {
  TempTree tree;
  // Two calls naming the same file give two outputs that both append to it. "twice" (info) reaches
  // those two, "thrice" (error) also reaches the Error output on two.log.
  logging_setup(LogLevel::Info, fs::path("one.log"), false);
  logging_setup(LogLevel::Info, fs::path("one.log"), false);
  logging_setup(LogLevel::Error, fs::path("two.log"), false);
  log_info("twice");
  log_error("thrice");
  std::vector<std::string> one, two;
  for (const auto& line : lines_of("one.log")) one.push_back(parse(line).message);
  for (const auto& line : lines_of("two.log")) two.push_back(parse(line).message);
  EXPECT_EQ(one, (std::vector<std::string>{"twice", "twice", "thrice", "thrice"}));
  EXPECT_EQ(two, (std::vector<std::string>{"thrice"}));
}

TEST_F(Logging, FileNameWithoutFolderCreatesNoFolderAndAppends) {
  TempTree tree;
  TempTree::write("tool.log", "earlier line\n");
  logging_setup(LogLevel::Debug, fs::path("tool.log"), false);
  log_info("later");
  const auto lines = lines_of("tool.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_EQ(parse(lines[1]).message, "later");
  std::vector<fs::path> entries(fs::directory_iterator("."), fs::directory_iterator());
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(Logging, EmptyFileNameMeansNoFile) {
  TempTree tree;
  logging_setup(LogLevel::Debug, fs::path(), false);
  log_info("x");
  EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(Logging, UnusableFolderOrFileIsAFileErrorAndEarlierOutputsStay) {
  TempTree tree;
  logging_setup(LogLevel::Debug, fs::path("good.log"), false);
  TempTree::write("blocker");
  fs::create_directory("adir");
  struct Case {
    const char* file;
    const char* named;
  };
  // "blocker" is a file, so blocker/sub cannot be created, and "adir" is a folder, so it cannot be
  // opened as a log file; each error names the path at fault.
  for (const Case& c : {Case{"blocker/sub/x.log", "blocker/sub"}, Case{"adir", "adir"}}) {
    SCOPED_TRACE(c.file);
    try {
      logging_setup(LogLevel::Debug, fs::path(c.file), false);
      ADD_FAILURE() << "no error";
    } catch (const OrvFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.named));
    }
  }
  log_info("still logged");
  const auto lines = lines_of("good.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(parse(lines[0]).message, "still logged");
}

TEST_F(Logging, ExceptionTraceFollowsOnFurtherLines) {
  TempTree tree;
  logging_setup(LogLevel::Debug, fs::path("x.log"), false);
  try {
    throw_nested();
  } catch (...) {
    // log_exception logs at Error and writes the trace of the exception being handled on the lines
    // after the message, without the time prefix.
    log_exception("job %s failed", "mix");
  }
  // With no exception the message stands alone, giving four lines in all: message, two trace
  // lines, message.
  log_exception_at(LogLevel::Warning, nullptr, "no error at hand");
  const auto lines = lines_of("x.log");
  ASSERT_EQ(lines.size(), 4u);
  const Parsed first = parse(lines[0]);
  EXPECT_EQ(first.severity, "ERROR");
  EXPECT_EQ(first.message, "job mix failed");
  EXPECT_EQ(lines[1], "orv::OrvValueError: boom");
  EXPECT_EQ(lines[2], "caused by: std::runtime_error: root cause");
  EXPECT_EQ(parse(lines[3]).message, "no error at hand");
}

TEST_F(Logging, MessagesArePrintfFormattedOnlyWithArguments) {
  TempTree tree;
  logging_setup(LogLevel::Info, fs::path("f.log"), false);
  // Fields are rendered from the argument's own value: %d truncates 2.9 to 2, %s prints 12.0 as
  // "12.0" and true as "True".
  log_info("%d silos, %s kg, %s", 2.9, 12.0, true);
  // Without arguments the text is no format at all, so "%" and "{}" stay as written.
  log_info("100% {} done");
  EXPECT_THROW(log_info("%d", "text"), OrvTypeError);
  // Below every threshold the format is not even applied.
  EXPECT_NO_THROW(log_debug("%d", "text"));
  std::vector<std::string> got;
  for (const auto& line : lines_of("f.log")) got.push_back(parse(line).message);
  EXPECT_EQ(got, (std::vector<std::string>{"2 silos, 12.0 kg, True", "100% {} done"}));
}

// ---- console outputs and process-wide behaviour (in a child process) ------

TEST_F(Logging, DefaultOutputBeforeSetup) {
  // Before setup a default output writes "LEVEL:root:message" on standard error with a Warning
  // threshold, so debug and info are dropped.
  EXPECT_EXIT(
      {
        log_debug("hidden");
        log_info("hidden");
        log_warning("shown %d", 1);
        log_error("err");
        std::exit(0);
      },
      ExitedWithCode(0), "^WARNING:root:shown 1\nERROR:root:err\n$");
}

TEST_F(Logging, DefaultOutputPassesEverythingAfterSetup) {
  // After setup the default output passes every level, so "d" appears once in its shape and "i"
  // twice: there and as a timed line from the Info console output setup added.
  EXPECT_EXIT(
      {
        log_warning("early");
        logging_setup(LogLevel::Info);
        log_debug("d");
        log_info("i");
        std::exit(0);
      },
      ExitedWithCode(0),
      "^WARNING:root:early\nDEBUG:root:d\nINFO:root:i\n"
      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: INFO: i\n$");
}

TEST_F(Logging, NoDefaultOutputWhenSetupComesFirst) {
  // When setup comes before any log call, the default output never writes; only the timed console
  // line appears.
  EXPECT_EXIT(
      {
        logging_setup(LogLevel::Debug);
        log_warning("w");
        std::exit(0);
      },
      ExitedWithCode(0), "^[-0-9]+ [0-9:.]+: WARNING: w\n$");
}

TEST_F(Logging, ConsoleOutputStaysWhenTheFileFails) {
  TempTree tree;
  TempTree::write("blocker");
  EXPECT_EXIT(
      {
        try {
          // blocker is a file, so the log file cannot be made, yet the console output from the
          // same call still takes the next line.
          logging_setup(LogLevel::Info, fs::path("blocker/x.log"));
        } catch (const OrvFileError&) {
          log_info("after");
        }
        std::exit(0);
      },
      ExitedWithCode(0), "^[-0-9]+ [0-9:.]+: INFO: after\n$");
}

TEST_F(Logging, UnhandledExceptionIsLoggedAndStillAborts) {
  // Setup installs a handler that writes a Critical report with the call stack and exception trace
  // and then aborts; the runtime's own "terminate called" text does not appear.
  EXPECT_EXIT(
      {
        logging_setup(LogLevel::Warning);
        escape(throw_nested);
      },
      KilledBySignal(SIGABRT),
      AllOf(ContainsRegex("^[-0-9]+ [0-9:.]+: CRITICAL: unhandled exception\n"),
            // The stack as it stood where the exception left, without the
            // runtime's own frames.
            ContainsRegex("\nCall stack \\(most recent call first\\):\n  [^\n]*test_logging"),
            HasSubstr("\norv::OrvValueError: boom\ncaused by: std::runtime_error: root cause\n"),
            Not(HasSubstr("terminate called"))));
}

TEST_F(Logging, UnhandledExceptionGoesToTheLogFile) {
  TempTree tree;
  // With console output off, standard error stays empty and the report goes only to the file,
  // which the parent reads after the child dies.
  EXPECT_EXIT(
      {
        logging_setup(LogLevel::Critical, fs::path("crash/tool.log"), false);
        escape(throw_nested);
      },
      KilledBySignal(SIGABRT), IsEmpty());
  const auto lines = lines_of("crash/tool.log");
  // The call stack lies between the message line and the last two lines, so at least three lines
  // are expected.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(parse(lines[0]).message, "unhandled exception");
  EXPECT_EQ(lines[lines.size() - 2], "orv::OrvValueError: boom");
  EXPECT_EQ(lines.back(), "caused by: std::runtime_error: root cause");
}

TEST_F(Logging, UnhandledExceptionWithoutOutputsLeavesNoReport) {
  // With no file and no console output the report has nowhere to go, yet the program still aborts.
  EXPECT_EXIT(
      {
        logging_setup(LogLevel::Debug, std::nullopt, false);
        escape(throw_nested);
      },
      KilledBySignal(SIGABRT), IsEmpty());
}

TEST_F(Logging, WithoutSetupTheRuntimeReportsUnhandledExceptions) {
  EXPECT_EXIT(escape(throw_nested), KilledBySignal(SIGABRT), HasSubstr("terminate called"));
}

}  // namespace
}  // namespace orv
