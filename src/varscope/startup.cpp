#include "startup.hpp"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "myframe.hpp"
#include "options.hpp"
#include "orvlib/structure/symbolic_names.hpp"
#include "orvlib/utils/logging.hpp"
#include "orvlib/utils/streams.hpp"
#include "version.hpp"

namespace varscope {

std::unique_ptr<ViewerState> start_state(const std::string& library, bool read_only) {
  auto state = std::make_unique<ViewerState>();
  state->mem = std::make_unique<orv::OrvLibSh>(library);
  state->mem_cache = ValueCache(state->mem->size());
  state->ior_to_base.clear();
  state->editor_active = false;
  state->read_only = read_only;
  return state;
}

void load_symbolic_names(ViewerState& state, std::ostream& notes) {
  const orv::OrderedMap<std::string> names = orv::make_symbolic_names(notes);
  state.ior_to_base.clear();
  state.ior_to_base.reserve(names.size());
  for (const auto& [ior, name] : names) state.ior_to_base.emplace(ior, name);
}

int run_window(ViewerState& state, const std::vector<std::string>& plot,
               const std::vector<std::string>& replay, const std::string& at) {
  MyFrame frame(state);
  if (!plot.empty()) frame.plot_names(plot);
  if (!replay.empty()) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& name : replay) paths.emplace_back(name);
    frame.open_recording(paths, at);
  }
  QApplication::exec();
  return 0;
}

std::string missing_display() {
#if defined(__linux__)
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view name = platform ? platform : "";
  // Only the platforms that draw on an X or Wayland screen need one.
  if (!name.empty() && !name.starts_with("xcb") && !name.starts_with("wayland")) return {};
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display && *display) || (wayland && *wayland)) return {};
  return "no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
         "on a machine without a screen run it on a virtual one: xvfb-run -a varscope";
#else
  return {};
#endif
}

namespace {

QtMessageHandler qt_handler = nullptr;

// Qt ends the program with abort() when it cannot reach the display it was
// given; say so in one line and end with 1 instead.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    const char* display = std::getenv("DISPLAY");
    std::cerr << "varscope: cannot show the window on the display"
              << (display ? std::string(" ") + display : std::string())
              << "; on a machine without a screen run it on a virtual one: xvfb-run -a varscope"
              << std::endl;
    std::_Exit(1);
  }
  // Qt's notes on the display it could not reach and the plugin that could
  // therefore not start come just before; the line above says it for them.
  if (message.contains(QLatin1String("could not connect to display")) ||
      message.contains(QLatin1String("Could not load the Qt platform plugin")))
    return;
  if (qt_handler) qt_handler(type, context, message);
}

// Where the default library is looked for, and how to name another.
std::string library_hint(const std::string& library) {
#ifdef _WIN32
  return "the control system's library is " + library +
         " at the root of the current drive; start varscope on the installation's drive, or "
         "name the library with --libsh PATH";
#else
  return "the control system's library " + library +
         " is looked for by the system's library search (LD_LIBRARY_PATH, then the ldconfig "
         "cache and the system's library folders); point varscope at it with "
         "LD_LIBRARY_PATH=FOLDER or --libsh PATH";
#endif
}

}  // namespace

int varscope_main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (!options.error.empty()) {
    std::cerr << "varscope: " << options.error << " (see varscope --help)" << std::endl;
    return 2;
  }
  if (options.help) {
    std::cout << help_text();
    return 0;
  }
  if (options.version) {
    std::cout << "varscope " << VERSION << std::endl;
    return 0;
  }
  // A recording named on the command line that cannot be one stops the start
  // at once, before any window: nothing would be shown.
  for (const std::string& name : options.replay) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(name, ec);
    if (!std::filesystem::exists(st)) {
      std::cerr << "varscope: " << name << ": no such file or folder" << std::endl;
      return 1;
    }
    if (!std::filesystem::is_directory(st) && !orv::recording_format(name)) {
      std::cerr << "varscope: " << name
                << ": no recorder file (.jsons, .jsons.xz, .msgpack or .msgpack.xz)" << std::endl;
      return 1;
    }
  }
  try {
    // A path given by the user is that very file, not a name to search for.
    const std::string library = options.libsh.empty()
                                    ? orv::OrvLibSh::default_library()
                                    : std::filesystem::absolute(options.libsh).string();
    // Before anything is opened: the writes into the plant are logged from
    // the first one on, and a log file that cannot be made stops the start.
    orv::logging_setup(
        orv::LogLevel::Info,
        options.log.empty() ? std::nullopt : std::optional<std::filesystem::path>(options.log));
    std::unique_ptr<ViewerState> state;
    try {
      state = start_state(library, options.read_only);
    } catch (const orv::OrvError& e) {
      // A replay needs no plant: without one the window shows the recording
      // alone. The live table does, and stops here.
      if (options.replay.empty() && dynamic_cast<const orv::OrvLibraryError*>(&e) == nullptr) throw;
      if (options.replay.empty()) {
        std::cerr << "varscope: " << e.what() << std::endl;
        if (options.libsh.empty()) std::cerr << "varscope: " << library_hint(library) << std::endl;
        return 1;
      }
      std::cout << "varscope: no control system here (" << e.what()
                << "): the recording is shown alone" << std::endl;
      state = std::make_unique<ViewerState>();
      state->read_only = options.read_only;
    }
    // The note about a missing configuration comes before the toolkit starts.
    load_symbolic_names(*state, std::cout);
    if (const std::string missing = missing_display(); !missing.empty()) {
      std::cerr << "varscope: " << missing << std::endl;
      return 1;
    }
    qt_handler = qInstallMessageHandler(on_qt_message);
    QApplication app(argc, argv);
    qInstallMessageHandler(qt_handler);
    return run_window(*state, options.plot, options.replay, options.at);
  } catch (const std::exception& e) {
    std::cerr << "varscope: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace varscope
