// Failure injection for every writer of the library that writes a file: a
// full disk (a file size limit in a child process), an unprivileged writer
// before a read-only file or folder, a missing folder, text the code page
// lacks, a record the writer refuses, and a writer killed half-way. Whatever
// happens, the file holds its old bytes (or is still missing) or the complete
// new ones, keeps its owner and mode, and the folder holds nothing else.
//
// Each writer is one row of a table; each kind of failure is a test over all
// the rows it applies to. The expected new bytes are what the same write
// makes undisturbed, in a folder of its own, from the same old file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvlib/comm/batch.hpp"
#include "orvlib/comm/parameters.hpp"
#include "orvlib/comm/placements.hpp"
#include "orvlib/configparser/configparser.hpp"
#include "orvlib/core/errors.hpp"
#include "orvlib/core/fileio.hpp"
#include "orvlib/utils/helpers.hpp"
#include "orvlib/utils/section_writers.hpp"
#include "orvlib/utils/streams.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/other_user.hpp"

namespace fs = std::filesystem;

namespace orv {
namespace {

// The shared test helpers (tests/support/).
using namespace test;

struct stat stat_of(const fs::path& f) {
  struct stat st {};
  EXPECT_EQ(::lstat(f.c_str(), &st), 0) << f << ": " << std::strerror(errno);
  return st;
}

// Short words for a file's bytes in failure messages: large files must not
// be printed whole.
std::string describe(const std::string& now, const std::string& old_bytes,
                     const std::string& new_bytes) {
  if (now == old_bytes) return "the old bytes";
  if (now == new_bytes) return "the new bytes";
  std::size_t same = 0;
  while (same < now.size() && same < new_bytes.size() && now[same] == new_bytes[same]) ++same;
  return std::to_string(now.size()) + " bytes, neither old (" + std::to_string(old_bytes.size()) +
         ") nor new (" + std::to_string(new_bytes.size()) + "); the first " + std::to_string(same) +
         " are the new ones";
}

// Text that the code page holds, with Czech letters, so that encoding is
// part of every write.
std::string filler(std::size_t i) {
  return "P\u00edsek a \u0161t\u011brk 0/4 mm, d\u00e1vka " + std::to_string(i) +
         ", sklad v\u00fdchod, p\u00e1s 2, zkou\u0161ka vlhkosti";
}

// ---------------------------------------------------------------- child processes

// What a write came to, as a child's exit status.
enum Outcome : int {
  kWritten = 0,
  kFileError = 10,         // OrvFileError naming the file
  kFileErrorUnnamed = 11,  // OrvFileError that does not say which file
  kEncodeError = 12,       // OrvEncodeError: a character the code page lacks
  kRefused = 13,           // another OrvError: a value or key the writer refuses
  kOtherError = 20,
  kSetupFailed = 30,
};

using Write = std::function<void(const fs::path& target)>;

// `named`: the file that an OrvFileError must name, the target unless given.
int outcome_of(const Write& write, const fs::path& target, const fs::path& named = {}) {
  const std::string name = (named.empty() ? target : named).string();
  try {
    write(target);
    return kWritten;
  } catch (const OrvFileError& e) {
    return std::string(e.what()).find(name) != std::string::npos ? kFileError : kFileErrorUnnamed;
  } catch (const OrvEncodeError&) {
    return kEncodeError;
  } catch (const OrvError&) {
    return kRefused;
  } catch (...) {
    return kOtherError;
  }
}

// The body's exit status in a child process (see child_process.hpp).
int in_child(const std::function<int()>& body) { return test::in_child(body, kOtherError); }

gid_t group_of(uid_t uid) { return uid == kNobody ? kNogroup : 0; }

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Files that the tests hand to another owner, where root may: the writer must
// keep owner and group, which a careless rename would make its own.
uid_t other_owner() { return is_root() ? kNobody : ::geteuid(); }
gid_t other_group() { return is_root() ? kNogroup : ::getegid(); }

void give_away(const fs::path& f, mode_t mode) {
  ASSERT_EQ(::chown(f.c_str(), other_owner(), other_group()), 0) << std::strerror(errno);
  ASSERT_EQ(::chmod(f.c_str(), mode), 0);
}

// A full disk as the writer sees it: a write that would grow a file past the
// limit fails with EFBIG (SIGXFSZ ignored, or it would kill the process).
bool limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// ---------------------------------------------------------------- the writers

// How a writer reaches the file, which decides what it may leave behind.
enum class Way {
  kSafeWriter,  // replace_file_contents: a hidden complete replacement, only when killed
  kStreamSave,  // save_to_jsons: the temporary "<file>_", by its rules, once it has begun
  kAppend,      // append_to_jsons: in place
  kCopy,        // copy_safe: the named temporary, only when killed
};

// Builders get a folder for files of their own (copy sources), outside the
// target's folder.
using MakeWrite = std::function<Write(std::size_t entries, const fs::path& scratch)>;
using MakeTextWrite = std::function<Write(const std::string& text)>;
using MakeBadWrite = std::function<Write(const fs::path& scratch)>;

struct BadRecord {
  const char* what;
  MakeBadWrite make;
  std::string kept = "";  // what save_to_jsons keeps in its temporary: the lines before
};

struct Writer {
  std::string name;
  Way way;
  bool reads_old;  // takes over what the file held, so it must be able to read it
  std::string file_name;
  std::string old_bytes;
  MakeWrite make;           // new content of about 100 bytes per entry
  MakeTextWrite with_text;  // INI writers: the text written as a value
  std::vector<BadRecord> bad;
};

void PrintTo(const Writer* w, std::ostream* os) { *os << w->name; }

// Every INI writer starts from the same file: Windows-1250, a change counter
// for the parameters writer, a section the section writers add to, over 1 KB.
std::string old_ini() {
  std::string s =
      "[General]\nChanges=41\n\n[Order]\nName=Sm\xec"
      "s C25/30\nVolume=2.5\n\n[Mixer]\nTime=30\n\n[Filler]\n";
  for (int i = 0; i < 60; ++i)
    s += "Key" + std::to_string(i) + "=old value " + std::to_string(i) + "\n";
  return s + "\n";
}

std::string old_jsons() {
  std::string s;
  for (int i = 0; i < 40; ++i)
    s += "{\"t\": " + std::to_string(i) + ".0, \"name\": \"old record " + std::to_string(i) +
         "\"}\n";
  return s;
}

Record flat_record(std::size_t n) {
  Record r;
  for (std::size_t i = 0; i < n; ++i) r.set("Key" + std::to_string(i), Value(filler(i)));
  return r;
}

// A document with material records, booleans and a private key: every shape
// that the section writers turn into keys.
Record document_record(std::size_t n) {
  Record r{{"Name", Value("Beton C25/30")}, {"Volume", Value(2.5)},   {"Mixing", Value(true)},
           {"Date", Value("01.02.2024")},   {"Time", Value("10:00")}, {"_id", Value(7)}};
  List materials;
  for (std::size_t i = 0; i < n; ++i)
    materials.push_back(Value(Record{{"_k_orig", Value("Aggregate" + std::to_string(i))},
                                     {"_type", Value("Aggregate")},
                                     {"Weight", Value(static_cast<double>(i) * 1.5)},
                                     {"Name", Value(filler(i))}}));
  r.set("materials", Value(std::move(materials)));
  return r;
}

const SiloToBin& silo_mapping() {
  static const SiloToBin m = [] {
    SiloToBin s;
    s.set("Cement", 2, 1);
    return s;
  }();
  return m;
}

Record placement(Value type, Value name, Value silo_minor) {
  return Record{{"type", std::move(type)},  {"subtype", Value("Cement")},
                {"name", std::move(name)},  {"name_long", Value("CEM I 42,5 R")},
                {"silo_minor", silo_minor}, {"substitution", Value(-1)}};
}

Record placements_record(std::size_t n) {
  Record r{{"CementSilo2", Value(placement(Value("Cement"), Value("CEM I"), Value(2)))}};
  for (std::size_t i = 0; i < n; ++i)
    r.set("Place" + std::to_string(i),
          Value(placement(Value(), Value(filler(i)), Value(static_cast<std::int64_t>(i)))));
  return r;
}

// Some 2 KB per element, in long keys rather than many values: the reader
// takes at most 100,000 values, and so the writer writes no more.
Record parameters_record(std::size_t n) {
  Record r{{"Mixer1", Value(Record{{"Volume", Value(2.5)}, {"Time", Value(30)}})},
           {"AggregateBin1", Value(Record{{"Max", Value(1500)}})}};
  const std::string tail = "_" + std::string(300, 'z');
  for (std::size_t i = 0; i < n; ++i)
    r.set("Element" + std::to_string(i),
          Value(Record{{"Rate" + tail, Value(static_cast<double>(i) / 8)},
                       {"Count" + tail, Value(static_cast<std::int64_t>(i))},
                       {"Minimum" + tail, Value(-1.25)},
                       {"Maximum" + tail, Value(1e6)},
                       {"Tolerance" + tail, Value(0.005)},
                       {"Limit" + tail, Value()}}));
  return r;
}

std::vector<Value> stream_records(std::size_t n) {
  std::vector<Value> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    items.emplace_back(Record{{"t", Value(static_cast<double>(i))},
                              {"name", Value(filler(i))},
                              {"ok", Value(i % 2 == 0)}});
  return items;
}

void drain(RecordStream s) {
  while (s.next()) {
  }
}

Write save_items(std::vector<Value> items) {
  auto shared = std::make_shared<const std::vector<Value>>(std::move(items));
  return
      [shared](const fs::path& f) { drain(save_to_jsons(f, RecordStream::from_items(*shared))); };
}

// The section writers differ in what they take; the failures they meet are
// the same.
using SectionWrite = std::function<void(const Record&, const fs::path&)>;

std::vector<BadRecord> section_bad_records(const SectionWrite& write) {
  auto bad = [write](Record r) -> MakeBadWrite {
    return [write, r](const fs::path&) -> Write {
      return [write, r](const fs::path& f) { write(r, f); };
    };
  };
  return {
      {"record as a value",
       bad(Record{{"A", Value(1)}, {"Nested", Value(Record{{"x", Value(1)}})}})},
      {"key that would read back as another", bad(Record{{"A", Value(1)}, {"B=C", Value(2)}})},
      {"key with a line break", bad(Record{{"A", Value(1)}, {"B\nC", Value(2)}})},
  };
}

std::vector<BadRecord> material_bad_records(const SectionWrite& write) {
  auto bad = [write](Record r) -> MakeBadWrite {
    return [write, r](const fs::path&) -> Write {
      return [write, r](const fs::path& f) { write(r, f); };
    };
  };
  return {
      {"material without _k_orig",
       bad(Record{{"A", Value(1)},
                  {"materials", Value(List{Value(Record{{"_k_orig", Value("Cement1")}}),
                                           Value(Record{{"Weight", Value(2.0)}})})}})},
      {"list of numbers", bad(Record{{"materials", Value(List{Value(1), Value(2)})}})},
  };
}

Writer section_writer(std::string name, const SectionWrite& write, bool materials) {
  Writer w;
  w.name = std::move(name);
  w.way = Way::kSafeWriter;
  w.reads_old = true;
  w.file_name = "order.ini";
  w.old_bytes = old_ini();
  w.make = [write, materials](std::size_t n, const fs::path&) -> Write {
    // A material is two lines, a flat key one: the same size either way.
    auto r = std::make_shared<const Record>(materials ? document_record(n / 2) : flat_record(n));
    return [write, r](const fs::path& f) { write(*r, f); };
  };
  w.with_text = [write](const std::string& text) -> Write {
    const Record r{{"Name", Value("ok")}, {"Text", Value(text)}};
    return [write, r](const fs::path& f) { write(r, f); };
  };
  w.bad = section_bad_records(write);
  if (materials) {
    for (BadRecord& b : material_bad_records(write)) w.bad.push_back(std::move(b));
  }
  return w;
}

std::vector<Writer> make_writers() {
  std::vector<Writer> out;

  {
    Writer w;
    w.name = "ini_document";
    w.way = Way::kSafeWriter;
    w.reads_old = false;
    w.file_name = "settings.ini";
    w.old_bytes = old_ini();
    w.make = [](std::size_t n, const fs::path&) -> Write {
      auto doc = std::make_shared<OrvConfigParser>();
      for (std::size_t i = 0; i < n; ++i) {
        const std::string sec = "Section" + std::to_string(i / 50);
        if (i % 50 == 0) doc->add_section(sec);
        doc->set(sec, "Key" + std::to_string(i), Value(filler(i)));
      }
      return [doc](const fs::path& f) { doc->write_file(f); };
    };
    w.with_text = [](const std::string& text) -> Write {
      auto doc = std::make_shared<OrvConfigParser>();
      doc->add_section("Order");
      doc->set("Order", "Name", Value("ok"));
      doc->set("Order", "Text", Value(text));
      return [doc](const fs::path& f) { doc->write_file(f); };
    };
    out.push_back(std::move(w));
  }

  out.push_back(section_writer(
      "utils_dict_to_ini_f",
      [](const Record& r, const fs::path& f) { utils::dict_to_ini_f(r, f, "Order"); }, false));
  out.push_back(section_writer(
      "utils_dict_to_ini_f_prefixed",
      [](const Record& r, const fs::path& f) { utils::dict_to_ini_f(r, f, "Order", "Mix"); },
      false));
  out.push_back(section_writer(
      "utils_nested_dict_to_ini_f",
      [](const Record& r, const fs::path& f) { utils::nested_dict_to_ini_f(r, f, "Order"); },
      true));
  out.push_back(section_writer(
      "comm_generic_to_ini_f",
      [](const Record& r, const fs::path& f) { comm::generic_to_ini_f(r, f, "Order"); }, true));
  for (const BatchDocumentKind& kind : batch_document_kinds()) {
    const auto to_ini_f = kind.to_ini_f;
    const std::string section(kind.section);
    out.push_back(section_writer(
        std::string(kind.name) + "_to_ini_f",
        [to_ini_f, section](const Record& r, const fs::path& f) { to_ini_f(r, f, section); },
        true));
  }
  {
    // The general rewrite with an edit of its own: one that fails part-way,
    // after changing the document, must change nothing on disk.
    Writer w = section_writer(
        "rewrite_ini_section",
        [](const Record& r, const fs::path& f) {
          rewrite_ini_section(f, "Order", [&](OrvConfigParser& ini) {
            if (!ini.has_section("Order")) ini.add_section("Order");
            for (const auto& [k, v] : r) {
              check_ini_key(k);
              ini.set("Order", k, v);
            }
          });
        },
        false);
    w.bad.push_back({"edit failing after changes", [](const fs::path&) -> Write {
                       return [](const fs::path& f) {
                         rewrite_ini_section(f, "Order", [](OrvConfigParser& ini) {
                           ini.set("Order", "Name", Value("changed"));
                           ini.add_section("Added");
                           raise<OrvValueError>("the edit gave up");
                         });
                       };
                     }});
    out.push_back(std::move(w));
  }

  {
    Writer w;
    w.name = "placements_to_ini_f";
    w.way = Way::kSafeWriter;
    w.reads_old = false;
    w.file_name = "placemnt.ini";
    w.old_bytes = old_ini();
    const auto write = [](const Record& r, const fs::path& f) {
      placements_to_ini_f(r, f, &silo_mapping(), Record{});
    };
    w.make = [write](std::size_t n, const fs::path&) -> Write {
      auto r = std::make_shared<const Record>(placements_record(n / 3));
      return [write, r](const fs::path& f) { write(*r, f); };
    };
    w.with_text = [write](const std::string& text) -> Write {
      const Record r{{"CementSilo2", Value(placement(Value("Cement"), Value(text), Value(2)))}};
      return [write, r](const fs::path& f) { write(r, f); };
    };
    auto bad = [write](Record r) -> MakeBadWrite {
      return [write, r](const fs::path&) -> Write {
        return [write, r](const fs::path& f) { write(r, f); };
      };
    };
    const Value good(placement(Value("Cement"), Value("CEM I"), Value(2)));
    w.bad = {
        {"entry that is no record", bad(Record{{"CementSilo2", good}, {"CementSilo3", Value(3)}})},
        {"entry without silo_minor",
         bad(Record{{"CementSilo2", good},
                    {"CementSilo3",
                     Value(Record{{"type", Value("Cement")}, {"substitution", Value()}})}})},
        {"two entries for one silo", bad(Record{{"CementSilo2", good}, {"OtherSilo2", good}})},
        {"line break in a name",
         bad(Record{{"CementSilo2", Value(placement(Value("Cement"), Value("a\nb"), Value(2)))}})},
    };
    out.push_back(std::move(w));
  }

  {
    Writer w;
    w.name = "parameters_to_ini_f";
    w.way = Way::kSafeWriter;
    w.reads_old = true;  // the change counter
    w.file_name = "parameters.ini";
    w.old_bytes = old_ini();
    const auto write = [](const Record& r, const fs::path& f) {
      parameters_to_ini_f(r, f, &silo_mapping());
    };
    w.make = [write](std::size_t n, const fs::path&) -> Write {
      auto r = std::make_shared<const Record>(parameters_record(n / 20));
      return [write, r](const fs::path& f) { write(*r, f); };
    };
    w.with_text = [write](const std::string& text) -> Write {
      const Record r{{"Mixer1", Value(Record{{"Volume", Value(2.5)}})},
                     {"Element" + text, Value(Record{{"Rate", Value(1)}})}};
      return [write, r](const fs::path& f) { write(r, f); };
    };
    auto bad = [write](Record r) -> MakeBadWrite {
      return [write, r](const fs::path&) -> Write {
        return [write, r](const fs::path& f) { write(r, f); };
      };
    };
    const Value mixer(Record{{"Volume", Value(2.5)}});
    w.bad = {
        {"list as a value",
         bad(Record{{"Mixer1", mixer}, {"Mixer2", Value(Record{{"A", Value(List{Value(1)})}})}})},
        {"parameters that are no record", bad(Record{{"Mixer1", mixer}, {"Mixer2", Value(2)}})},
        {"key that would read back as another",
         bad(Record{{"Mixer1", mixer}, {"Mixer2", Value(Record{{"A=B", Value(1)}})}})},
        {"bin without a number", bad(Record{{"Mixer1", mixer}, {"CementBin", mixer}})},
    };
    out.push_back(std::move(w));
  }

  {
    Writer w;
    w.name = "save_to_jsons";
    w.way = Way::kStreamSave;
    w.reads_old = false;
    w.file_name = "signals.jsons";
    w.old_bytes = old_jsons();
    w.make = [](std::size_t n, const fs::path&) -> Write { return save_items(stream_records(n)); };
    auto bad = [](std::vector<Value> items) -> MakeBadWrite {
      return [items](const fs::path&) -> Write { return save_items(items); };
    };
    const Value good(Record{{"t", Value(1.0)}});
    w.bad = {
        {"none marker after a record", bad({good, Value(), good}), "{\"t\": 1.0}\n"},
        {"list item first", bad({Value(List{Value(1)}), good}), ""},
        {"invalid UTF-8 after a record", bad({good, Value(Record{{"t", Value("\xff")}})}),
         "{\"t\": 1.0}\n"},
    };
    out.push_back(std::move(w));
  }

  {
    Writer w;
    w.name = "append_to_jsons";
    w.way = Way::kAppend;
    w.reads_old = false;
    w.file_name = "signals.jsons";
    w.old_bytes = old_jsons();
    w.make = [](std::size_t n, const fs::path&) -> Write {
      const Record r{{"t", Value(1.5)}, {"blob", Value(std::string(n * 100, 'x'))}};
      return [r](const fs::path& f) { append_to_jsons(f, r); };
    };
    w.bad = {
        {"invalid UTF-8",
         [](const fs::path&) -> Write {
           return [](const fs::path& f) {
             append_to_jsons(f, Record{{"t", Value(1.0)}, {"name", Value("a\xc3")}});
           };
         }},
    };
    out.push_back(std::move(w));
  }

  {
    Writer w;
    w.name = "copy_safe";
    w.way = Way::kCopy;
    w.reads_old = false;
    w.file_name = "base.ini";
    w.old_bytes = old_ini();
    w.make = [](std::size_t n, const fs::path& scratch) -> Write {
      const fs::path src = scratch / ("source" + std::to_string(n) + ".ini");
      std::string bytes;
      bytes.reserve(n * 100);
      for (std::size_t i = 0; bytes.size() < n * 100; ++i)
        bytes += "Key" + std::to_string(i) + "=copied\n";
      put(src, bytes);
      ::chmod(src.c_str(), 0644);
      return [src](const fs::path& f) { copy_safe(src, f); };
    };
    w.bad = {
        {"missing source",
         [](const fs::path& scratch) -> Write {
           return [src = scratch / "missing.ini"](const fs::path& f) { copy_safe(src, f); };
         }},
        {"source is a folder",
         [](const fs::path& scratch) -> Write {
           return [scratch](const fs::path& f) { copy_safe(scratch, f); };
         }},
    };
    out.push_back(std::move(w));
  }
  return out;
}

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = make_writers();
  return all;
}

std::vector<const Writer*> writers_where(const std::function<bool(const Writer&)>& keep) {
  std::vector<const Writer*> out;
  for (const Writer& w : writers())
    if (keep(w)) out.push_back(&w);
  return out;
}

std::string writer_name(const ::testing::TestParamInfo<const Writer*>& info) {
  return info.param->name;
}

// ---------------------------------------------------------------- fixture

class FailureInjection : public ::testing::TestWithParam<const Writer*> {
 protected:
  void SetUp() override {
    static int serial = 0;
    root_ = fs::temp_directory_path() /
            ("orv_failure_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Children that drop to nobody must reach their folders and the sources.
    ::chmod(root_.c_str(), 0755);
    scratch_ = folder("scratch");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const Writer& writer() const { return *GetParam(); }

  fs::path folder(const std::string& name) {
    const fs::path p = root_ / name;
    fs::create_directories(p);
    ::chmod(p.c_str(), 0755);
    return p;
  }

  // A folder holding the target (or not), with its old bytes when it exists.
  fs::path target_in(const std::string& name, bool existed) {
    const fs::path f = folder(name) / writer().file_name;
    if (existed) put(f, writer().old_bytes);
    return f;
  }

  // The bytes the write leaves undisturbed, from the old file or from none.
  std::string reference(const Write& write, bool existed) {
    const fs::path f = target_in("reference" + std::to_string(++references_), existed);
    write(f);
    return read(f);
  }

  // The temporaries a writer may leave by its rules after failing or being
  // killed part-way through.
  std::set<std::string> allowed_leftovers() const {
    const std::string& name = writer().file_name;
    switch (writer().way) {
      case Way::kStreamSave:
        return {name + "_"};
      case Way::kCopy:
        return {name.substr(0, name.size() - 1) + "_"};
      default:
        return {};
    }
  }

  // Whether the name is a temporary that the writer may leave when killed:
  // one of its fixed names, or the safe writer's hidden replacement.
  bool may_be_left(const std::string& name) const {
    if (allowed_leftovers().count(name) != 0) return true;
    return writer().way == Way::kSafeWriter &&
           name.rfind("." + writer().file_name + ".orvtmp", 0) == 0;
  }

  // The folder holds what it held, plus at most the writer's own temporaries
  // when `leftovers` allows them; each of those holds a beginning of `made`.
  void expect_listing(const fs::path& dir, const std::set<std::string>& before, bool leftovers,
                      const std::string& made) {
    std::set<std::string> now = names_in(dir);
    if (leftovers) {
      for (const std::string& name : names_in(dir)) {
        if (before.count(name) != 0 || !may_be_left(name)) continue;
        const std::string bytes = read(dir / name);
        EXPECT_TRUE(made.compare(0, bytes.size(), bytes) == 0)
            << name << ": " << bytes.size() << " bytes that do not begin the new content";
        now.erase(name);
      }
    }
    EXPECT_EQ(now, before);
  }

  fs::path root_;
  fs::path scratch_;
  int references_ = 0;
};

// ---------------------------------------------------------------- a full disk

constexpr std::size_t kEntries = 1500;  // some 150 KB of new content

TEST_P(FailureInjection, FullDiskLeavesTheOldFile) {
  struct Row {
    const char* what;
    bool existed;
    bool hard_linked;  // the safe writer rewrites such a file in place
    rlim_t limit;
  };
  const Row rows[] = {
      {"new content larger than the old, through a temporary", true, false, 32 << 10},
      {"new file", false, false, 32 << 10},
      {"in place, growing past the limit", true, true, 32 << 10},
      {"in place, the old file already past the limit", true, true, 1 << 10},
      {"through a temporary, the old file already past the limit", true, false, 1 << 10},
  };
  const Write write = writer().make(kEntries, scratch_);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string old_bytes = row.existed ? writer().old_bytes : "";
    const std::string new_bytes = reference(write, row.existed);
    ASSERT_GT(new_bytes.size(), row.limit);
    ASSERT_TRUE(!row.existed || old_bytes.size() > (1u << 10)) << "the old file is too small";
    const fs::path f = target_in("limited" + std::to_string(++n), row.existed);
    const fs::path dir = f.parent_path();
    const fs::path other = dir / "other-name";
    if (row.existed) {
      give_away(f, 0640);
      if (row.hard_linked) fs::create_hard_link(f, other);
    }
    const auto before = names_in(dir);
    struct stat st {};
    if (row.existed) st = stat_of(f);

    const int outcome = in_child([&] {
      return limit_file_size(row.limit) ? outcome_of(write, f) : static_cast<int>(kSetupFailed);
    });

    EXPECT_EQ(outcome, kFileError);
    if (row.existed) {
      const std::string now = read(f);
      EXPECT_TRUE(now == old_bytes) << describe(now, old_bytes, new_bytes);
      const struct stat after = stat_of(f);
      EXPECT_EQ(after.st_ino, st.st_ino);
      EXPECT_EQ(after.st_uid, other_owner());
      EXPECT_EQ(after.st_gid, other_group());
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      if (row.hard_linked) {
        EXPECT_TRUE(read(other) == old_bytes);
      }
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(f)));
    }
    expect_listing(dir, before, /*leftovers=*/writer().way == Way::kStreamSave, new_bytes);
  }
}

// ---------------------------------------------------------------- an unprivileged writer

TEST_P(FailureInjection, UnprivilegedWriterIsRefusedOrWrites) {
  if (!is_root()) GTEST_SKIP() << "needs root to prepare files and folders for nobody";
  const Writer& w = writer();
  const bool in_place = w.way == Way::kSafeWriter || w.way == Way::kAppend;
  struct Row {
    const char* what;
    uid_t dir_uid;
    mode_t dir_mode;
    bool existed;
    uid_t file_uid;
    mode_t file_mode;
    bool written;
  };
  const Row rows[] = {
      {"read-only file in the writer's folder", kNobody, 0755, true, kNobody, 0444, false},
      {"another user's file in the writer's folder", kNobody, 0755, true, 0, 0644, false},
      {"new file in a folder the writer may not write", 0, 0755, false, 0, 0, false},
      // A temporary cannot be made there; the safe writer and the appender
      // write the file itself.
      {"writer's own file in a folder it may not write", 0, 0755, true, kNobody, 0644, in_place},
      {"folder the writer may not enter", 0, 0700, true, kNobody, 0644, false},
      // Whoever takes over the old content must read it first.
      {"file the writer may write but not read", kNobody, 0755, true, kNobody, 0200, !w.reads_old},
  };
  const Write write = w.make(50, scratch_);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string old_bytes = row.existed ? w.old_bytes : "";
    const std::string new_bytes = reference(write, row.existed);
    const fs::path f = target_in("unprivileged" + std::to_string(++n), row.existed);
    const fs::path dir = f.parent_path();
    if (row.existed) {
      ASSERT_EQ(::chown(f.c_str(), row.file_uid, group_of(row.file_uid)), 0);
      ASSERT_EQ(::chmod(f.c_str(), row.file_mode), 0);
    }
    const auto before = names_in(dir);
    struct stat st {};
    if (row.existed) st = stat_of(f);
    ASSERT_EQ(::chown(dir.c_str(), row.dir_uid, group_of(row.dir_uid)), 0);
    ASSERT_EQ(::chmod(dir.c_str(), row.dir_mode), 0);

    const int outcome = in_child(
        [&] { return become_nobody() ? outcome_of(write, f) : static_cast<int>(kSetupFailed); });

    EXPECT_EQ(outcome, row.written ? kWritten : kFileError);
    const std::string now = read(f);
    const std::string& expected = row.written ? new_bytes : old_bytes;
    EXPECT_TRUE(now == expected) << describe(now, old_bytes, new_bytes);
    if (row.existed && (!row.written || in_place)) {
      const struct stat after = stat_of(f);
      EXPECT_EQ(after.st_uid, row.file_uid);
      EXPECT_EQ(after.st_gid, group_of(row.file_uid));
      EXPECT_EQ(after.st_mode & 07777, row.file_mode);
      if (!row.written || row.dir_uid == 0) {
        EXPECT_EQ(after.st_ino, st.st_ino);
      }
    }
    if (!row.existed && !row.written) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(f)));
    }
    expect_listing(dir, before, false, new_bytes);
  }
}

// ---------------------------------------------------------------- names a user may give

TEST_P(FailureInjection, SpecialFileIsRefusedAtOnce) {
  // A FIFO nobody reads or writes, in the file's place or at the end of a
  // link: every writer refuses it, naming it, without waiting and without
  // putting a regular file in its place.
  const fs::path dir = folder("special");
  const fs::path f = dir / writer().file_name;
  ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
  const fs::path link = dir / "link";
  fs::create_symlink(writer().file_name, link);
  const Write write = writer().make(50, scratch_);
  for (const fs::path& target : {f, link}) {
    SCOPED_TRACE(target.string());
    const int outcome = in_child([&] {
      ::alarm(10);  // a writer that waits on the FIFO dies of it
      return outcome_of(write, target);
    });
    EXPECT_EQ(outcome, kFileError);
    EXPECT_TRUE(fs::is_fifo(f));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{writer().file_name, "link"}));
  }
}

TEST_P(FailureInjection, LongestNameIsWrittenAgain) {
  // 255 bytes, the most a name may have: the writer's helpers beside it must
  // not need a longer one, the first time or any later one.
  const Writer& w = writer();
  const fs::path dir = folder("long");
  const std::string name = std::string(255 - w.file_name.size(), 'x') + w.file_name;
  const fs::path f = dir / name;
  const Write write = w.make(50, scratch_);
  const fs::path ref = target_in("long_reference", false);
  write(ref);
  const std::string once = read(ref);
  write(ref);
  const std::string twice = read(ref);
  EXPECT_EQ(outcome_of(write, f), kWritten);
  EXPECT_TRUE(read(f) == once) << describe(read(f), "", once);
  EXPECT_EQ(outcome_of(write, f), kWritten);
  EXPECT_TRUE(read(f) == twice) << describe(read(f), once, twice);
  EXPECT_EQ(names_in(dir), std::set<std::string>{name});
}

// ---------------------------------------------------------------- a missing folder

TEST_P(FailureInjection, MissingFolderIsAnErrorAndCreatesNothing) {
  const fs::path dir = folder("parent");
  put(dir / "a file", "not a folder\n");
  const auto before = names_in(dir);
  const fs::path targets[] = {
      dir / "missing" / writer().file_name,
      dir / "missing" / "deeper" / writer().file_name,
      dir / "a file" / writer().file_name,
  };
  const Write write = writer().make(50, scratch_);
  for (const fs::path& f : targets) {
    SCOPED_TRACE(f.string());
    EXPECT_EQ(outcome_of(write, f), kFileError);
    EXPECT_EQ(names_in(dir), before);
    EXPECT_EQ(read(dir / "a file"), "not a folder\n");
  }
}

// ---------------------------------------------------------------- refused content

class IniFailureInjection : public FailureInjection {};

TEST_P(IniFailureInjection, TextOutsideTheCodePageTouchesNothing) {
  const struct {
    const char* what;
    std::string text;
  } texts[] = {
      {"CJK character", "Beton \u4e2d"},
      {"emoji", "\U0001F600"},
      {"Cyrillic", "\u0411\u0435\u0442\u043e\u043d"},
      {"invalid UTF-8",
       "Sm\xec"
       "s"},
  };
  int n = 0;
  for (const auto& t : texts) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(::testing::Message() << t.what << (existed ? ", existing file" : ", new file"));
      const fs::path f = target_in("text" + std::to_string(++n), existed);
      if (existed) {
        ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
      }
      const auto before = names_in(f.parent_path());
      struct stat st {};
      if (existed) st = stat_of(f);

      EXPECT_EQ(outcome_of(writer().with_text(t.text), f), kEncodeError);

      if (existed) {
        EXPECT_TRUE(read(f) == writer().old_bytes);
        const struct stat after = stat_of(f);
        EXPECT_EQ(after.st_ino, st.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_TRUE(same_time(after.st_mtim, st.st_mtim));
      }
      EXPECT_EQ(names_in(f.parent_path()), before);
    }
  }
}

class RecordFailureInjection : public FailureInjection {};

TEST_P(RecordFailureInjection, RefusedRecordTouchesNothing) {
  int n = 0;
  for (const BadRecord& bad : writer().bad) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << bad.what << (existed ? ", existing file" : ", new file"));
      const fs::path f = target_in("bad" + std::to_string(++n), existed);
      const auto before = names_in(f.parent_path());
      struct stat st {};
      if (existed) st = stat_of(f);

      // A copy refuses a source it cannot use, naming it; the other writers
      // refuse the record, or a text in it that they cannot encode.
      const bool copy = writer().way == Way::kCopy;
      const int outcome = outcome_of(bad.make(scratch_), f, copy ? scratch_ : f);
      if (copy) {
        EXPECT_EQ(outcome, kFileError);
      } else {
        EXPECT_TRUE(outcome == kRefused || outcome == kEncodeError) << "outcome " << outcome;
      }
      if (existed) {
        EXPECT_TRUE(read(f) == writer().old_bytes);
        const struct stat after = stat_of(f);
        EXPECT_EQ(after.st_ino, st.st_ino);
        EXPECT_TRUE(same_time(after.st_mtim, st.st_mtim));
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(f)));
      }
      // By its rules save_to_jsons keeps what it wrote before the refusal.
      expect_listing(f.parent_path(), before, writer().way == Way::kStreamSave, bad.kept);
      for (const std::string& name : allowed_leftovers()) {
        if (fs::exists(f.parent_path() / name)) {
          EXPECT_EQ(read(f.parent_path() / name), bad.kept);
        }
      }
    }
  }
}

// ---------------------------------------------------------------- a killed writer

class KilledWriter : public FailureInjection {};

// A write in a child process, once the child runs; -1 when it cannot start.
pid_t start_writing(const Write& write, const fs::path& f) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    const char go = 'g';
    if (::write(ready[1], &go, 1) != 1) ::_exit(kSetupFailed);
    ::_exit(outcome_of(write, f));
  }
  ::close(ready[1]);
  char go = 0;
  if (pid > 0 && ::read(ready[0], &go, 1) != 1) {
    ::kill(pid, SIGKILL);
  }
  ::close(ready[0]);
  return pid;
}

using test::wait_for;

// The status of a write killed (SIGKILL) that long after it began: the kill
// signal's, or the write's own when it ended first; -1 when it cannot start.
template <class Duration>
int killed_after(const Write& write, const fs::path& f, Duration after) {
  const pid_t pid = start_writing(write, f);
  if (pid <= 0) return -1;
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(after));
  ::kill(pid, SIGKILL);
  return wait_for(pid);
}

// Killed at moments spread over a whole write (one child's write, timed
// undisturbed first): the file holds the old or the complete new bytes, keeps
// its owner and mode, and the folder holds nothing else, or only the
// temporary that the writer's rules leave, which its next write takes over.
TEST_P(KilledWriter, LeavesTheOldOrTheNewFile) {
  const Writer& w = writer();
  constexpr std::size_t kBigEntries = 200000;  // some 20 MB
  const Write write = w.make(kBigEntries, scratch_);
  // Denser towards the end, where the bytes go out and the file is replaced.
  const double moments[] = {0.0, 0.05, 0.2, 0.5, 0.8, 0.88, 0.94, 0.98};
  int n = 0;
  for (const bool existed : {true, false}) {
    const std::string made = reference(write, existed);
    ASSERT_GT(made.size(), 10u << 20);
    const fs::path timed = target_in("timed" + std::to_string(existed), existed);
    const auto started = std::chrono::steady_clock::now();
    const pid_t timed_pid = start_writing(write, timed);
    ASSERT_GT(timed_pid, 0);
    ASSERT_EQ(wait_for(timed_pid), kWritten);
    const auto whole = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(read(timed) == made);

    for (const double moment : moments) {
      SCOPED_TRACE(::testing::Message() << (existed ? "existing" : "new") << " file, killed at "
                                        << moment << " of a whole write");
      const fs::path f = target_in("killed" + std::to_string(++n), existed);
      const fs::path dir = f.parent_path();
      if (existed) give_away(f, 0640);
      const auto before = names_in(dir);

      const int status = killed_after(write, f, whole * moment);
      // Either side of the race is fine; a failed write is not.
      EXPECT_TRUE(status == kWritten || status == 128 + SIGKILL) << "status " << status;

      const bool there = fs::exists(fs::symlink_status(f));
      if (there) {
        const std::string now = read(f);
        EXPECT_TRUE(now == made || (existed && now == w.old_bytes))
            << describe(now, w.old_bytes, made);
        if (existed && w.way == Way::kSafeWriter) {
          const struct stat after = stat_of(f);
          EXPECT_EQ(after.st_uid, other_owner());
          EXPECT_EQ(after.st_gid, other_group());
          EXPECT_EQ(after.st_mode & 07777, 0640u);
        }
      } else {
        EXPECT_FALSE(existed);
      }
      std::set<std::string> after_kill = before;
      if (there) after_kill.insert(w.file_name);
      expect_listing(dir, after_kill, true, made);

      if (names_in(dir) != after_kill) {
        // The next write takes the stale temporary over and leaves nothing.
        write(f);
        EXPECT_TRUE(read(f) == made);
        std::set<std::string> clean = before;
        clean.insert(w.file_name);
        EXPECT_EQ(names_in(dir), clean);
      }
      fs::remove_all(dir);
    }
  }
}

// Killed in the middle of rewriting a hard-linked file in place: the next
// access (a reader of the library) finds the old or the complete new bytes,
// for every name of the file, and no rollback journal is left behind.
class KilledInPlace : public KilledWriter {};

TEST_P(KilledInPlace, LeavesTheOldOrTheNewFile) {
  const Writer& w = writer();
  const Write write = w.make(200000, scratch_);  // some 20 MB
  const std::string made = reference(write, true);
  const fs::path timed = target_in("timed_in_place", true);
  fs::create_hard_link(timed, scratch_ / "timed.lnk");
  const auto started = std::chrono::steady_clock::now();
  const pid_t timed_pid = start_writing(write, timed);
  ASSERT_GT(timed_pid, 0);
  ASSERT_EQ(wait_for(timed_pid), kWritten);
  const auto whole = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(read(timed) == made);
  int n = 0;
  for (const double moment : {0.1, 0.3, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95}) {
    SCOPED_TRACE(::testing::Message() << "killed at " << moment << " of a whole write");
    const fs::path f = target_in("in_place" + std::to_string(++n), true);
    const fs::path other = scratch_ / ("in_place" + std::to_string(n) + ".lnk");
    fs::create_hard_link(f, other);
    const fs::path dir = f.parent_path();
    const auto before = names_in(dir);
    const int status = killed_after(write, f, whole * moment);
    EXPECT_TRUE(status == kWritten || status == 128 + SIGKILL) << "status " << status;
    const std::optional<std::string> now = read_file_bytes(f);
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(*now == made || *now == w.old_bytes) << describe(*now, w.old_bytes, made);
    EXPECT_TRUE(read(other) == *now);
    EXPECT_EQ(names_in(dir), before);
  }
}

// Two processes write different sections of one file, again and again, on
// both ways of writing (replaced, and in place for a hard-linked file): each
// write reported done is in the final file. Unlocked, a third of them were
// lost to the other process's read-modify-write.
struct SectionFileWriter {
  const char* name;
  std::function<void(const Record&, const fs::path&, const std::string& section)> write;
};

std::vector<SectionFileWriter> section_file_writers() {
  std::vector<SectionFileWriter> out{
      {"utils_dict_to_ini_f", [](const Record& r, const fs::path& f,
                                 const std::string& sec) { utils::dict_to_ini_f(r, f, sec); }},
      {"utils_nested_dict_to_ini_f",
       [](const Record& r, const fs::path& f, const std::string& sec) {
         utils::nested_dict_to_ini_f(r, f, sec);
       }},
      {"comm_generic_to_ini_f", [](const Record& r, const fs::path& f, const std::string& sec) {
         comm::generic_to_ini_f(r, f, sec);
       }}};
  for (const BatchDocumentKind& kind : batch_document_kinds()) {
    const auto to_ini_f = kind.to_ini_f;
    out.push_back({kind.name.data(), [to_ini_f](const Record& r, const fs::path& f,
                                                const std::string& sec) { to_ini_f(r, f, sec); }});
  }
  return out;
}

TEST(ConcurrentWriters, LoseNoUpdateOfAnotherSection) {
  constexpr int kWrites = 40;
  const fs::path dir = fs::temp_directory_path() / ("orv_concurrent_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const SectionFileWriter& w : section_file_writers()) {
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(::testing::Message() << w.name << (linked ? ", in place" : ", replaced"));
      const fs::path f = dir / (std::string(w.name) + (linked ? "_linked.ini" : ".ini"));
      put(f, old_ini());
      if (linked) fs::create_hard_link(f, dir / (std::string(w.name) + ".lnk"));
      pid_t pids[2];
      for (int p = 0; p < 2; ++p) {
        pids[p] = ::fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
          const std::string section = p == 0 ? "Writer_A" : "Writer_B";
          int code = kWritten;
          for (int i = 0; i < kWrites && code == kWritten; ++i) {
            const Record r{{"Write" + std::to_string(i), Value(std::int64_t{i})}};
            code = outcome_of([&](const fs::path& t) { w.write(r, t, section); }, f);
          }
          ::_exit(code);
        }
      }
      for (const pid_t pid : pids) EXPECT_EQ(wait_for(pid), kWritten);
      const OrvConfigParser ini(f);
      for (const char* section : {"Writer_A", "Writer_B"})
        for (int i = 0; i < kWrites; ++i)
          EXPECT_EQ(ini.get_opt(section, "Write" + std::to_string(i)), std::to_string(i))
              << section << " Write" << i << " is lost";
      EXPECT_TRUE(ini.has_section("Order")) << "the file's own content is lost";
    }
  }
  fs::remove_all(dir);
}

TEST(ConcurrentWriters, ChangeCounterCountsEveryParametersWrite) {
  // The parameters writer replaces the whole file, but raises the counter
  // the plant watches: two writers at once must never give out one number
  // twice.
  constexpr int kWrites = 30;
  const fs::path dir = fs::temp_directory_path() / ("orv_counter_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path f = dir / "parameters.ini";
  put(f, "[General]\nChanges=41\n");
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      int code = kWritten;
      for (int i = 0; i < kWrites && code == kWritten; ++i)
        code = outcome_of(
            [&](const fs::path& t) {
              parameters_to_ini_f(parameters_record(4), t, &silo_mapping());
            },
            f);
      ::_exit(code);
    }
  }
  for (const pid_t pid : pids) EXPECT_EQ(wait_for(pid), kWritten);
  EXPECT_EQ(OrvConfigParser(f).getint("General", "Changes", 0), 41 + 2 * kWrites);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Writers, FailureInjection,
                         ::testing::ValuesIn(writers_where([](const Writer&) { return true; })),
                         writer_name);
INSTANTIATE_TEST_SUITE_P(Writers, IniFailureInjection,
                         ::testing::ValuesIn(writers_where([](const Writer& w) {
                           return static_cast<bool>(w.with_text);
                         })),
                         writer_name);
INSTANTIATE_TEST_SUITE_P(Writers, RecordFailureInjection,
                         ::testing::ValuesIn(writers_where([](const Writer& w) {
                           return !w.bad.empty();
                         })),
                         writer_name);
// The safe writer's families; the others write through temporaries of their own.
INSTANTIATE_TEST_SUITE_P(Writers, KilledInPlace,
                         ::testing::ValuesIn(writers_where([](const Writer& w) {
                           static const std::set<std::string> family_heads{
                               "ini_document", "utils_nested_dict_to_ini_f", "order_to_ini_f",
                               "placements_to_ini_f", "parameters_to_ini_f"};
                           return family_heads.count(w.name) != 0;
                         })),
                         writer_name);
// One writer of each family: the batch documents share one section writer.
// An append cannot be undone once a kill cuts it short: it is left out.
INSTANTIATE_TEST_SUITE_P(Writers, KilledWriter,
                         ::testing::ValuesIn(writers_where([](const Writer& w) {
                           static const std::set<std::string> family_heads{
                               "ini_document",
                               "utils_nested_dict_to_ini_f",
                               "order_to_ini_f",
                               "placements_to_ini_f",
                               "parameters_to_ini_f",
                               "save_to_jsons",
                               "copy_safe"};
                           return family_heads.count(w.name) != 0;
                         })),
                         writer_name);

}  // namespace
}  // namespace orv
