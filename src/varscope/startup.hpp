#pragma once
// The viewer's start-up: the store is opened before anything else, so that a
// plant whose item table cannot be reached stops the program before any
// window appears; then the toolkit starts and the window runs until closed.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "state.hpp"

namespace varscope {

/// Opens the store over the native library and sets up the rest of the
/// program-wide state: an empty value cache, an empty symbolic-name map and
/// the editing flag cleared. Errors of the store propagate.
std::unique_ptr<ViewerState> start_state(
    const std::string& library = orv::OrvLibSh::default_library(), bool read_only = false);

/// Makes the symbolic-name map from the plant configuration found from the
/// working directory (structure.hjson, else base.ini, else nothing, with the
/// note on `notes`) and puts it into the state. A configuration that is found
/// but broken is an error.
void load_symbolic_names(ViewerState& state, std::ostream& notes);

/// Builds the window on the running QApplication, opens the trend dock on the
/// variables named in `plot` (when any), opens the recording named in
/// `replay` (when any) at moment `at`, and runs the event loop until the
/// window is closed. Returns 0 whatever the loop returned.
int run_window(ViewerState& state, const std::vector<std::string>& plot = {},
               const std::vector<std::string>& replay = {}, const std::string& at = {});

/// Why no window can be shown here, or empty when a display (or a platform
/// that needs none) is there: one line for the user, with the way to run the
/// program on a virtual screen.
std::string missing_display();

/// The whole program. --help and --version answer before anything is
/// loaded; a usage error gives 2; a start-up error goes to standard error
/// and gives 1.
int varscope_main(int argc, char** argv);

}  // namespace varscope
