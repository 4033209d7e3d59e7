// Start-up: the store is opened before anything else, the symbolic names
// come from the installation around the working folder, and the window's
// event loop ends with 0. The command line is tried in options_test.cpp, the
// program as a whole process in startup_process_test.cpp (Linux) and
// windows_startup_test.cpp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "myframe.hpp"
#include "orvlib/libsh/libsh.hpp"
#include "stand_in.hpp"
#include "support/temp_tree.hpp"

namespace varscope {
namespace {

TEST(StartState, OpensTheStoreAndStartsEmpty) {
  test::StandIn plant("A B 1\nB D 2.0\n");
  ViewerState& state = plant.state();
  ASSERT_NE(state.mem, nullptr);
  EXPECT_EQ(state.mem->keys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(state.mem_cache.size(), 2u);
  EXPECT_EQ(state.mem_cache.shown(), 0u);
  EXPECT_TRUE(state.ior_to_base.empty());
  EXPECT_FALSE(state.editor_active);
}

TEST(StartState, AMissingLibraryIsTheLoadersError) {
  try {
    start_state("/nonexistent/libsh.so");
    FAIL() << "no error";
  } catch (const orv::OrvLibraryError& e) {
    // The path as the loader took it (on Windows: on the current drive, with backslashes).
    const std::string looked_for =
        std::filesystem::path("/nonexistent/libsh.so").make_preferred().string();
    EXPECT_NE(std::string(e.what()).find(looked_for), std::string::npos) << e.what();
  }
}

// The window is built on the running application, and the event loop ends
// when the window is closed; whatever the loop returns, the result is 0.
TEST(RunWindow, EndsWithZeroWhenTheWindowCloses) {
  test::StandIn plant("A B 1\n");
  struct Case {
    const char* how;
    bool close_window;
  };
  for (const Case c : {Case{"window closed", true}, Case{"loop ended with 3", false}}) {
    SCOPED_TRACE(c.how);
    std::string title;
    QTimer::singleShot(200, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* frame = qobject_cast<MyFrame*>(widget);
        if (!frame || !frame->isVisible()) continue;
        title = frame->windowTitle().toStdString();
        if (c.close_window)
          frame->close();
        else
          QCoreApplication::exit(3);
      }
    });
    QTimer give_up;  // ends the loop should the window never show
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    give_up.start(10000);
    EXPECT_EQ(run_window(plant.state()), 0);
    EXPECT_EQ(title, "varscope v5.0");
  }
}

TEST(SymbolicNames, FromTheInstallationAroundTheWorkingDirectory) {
  orv::test::TempTree tree;
  test::StandIn plant("IORSH_AI_07 W 1\n");
  ViewerState& state = plant.state();
  std::ostringstream notes;
  load_symbolic_names(state, notes);
  EXPECT_EQ(notes.str(), "base.ini not found in common paths, skipping it\n");
  EXPECT_TRUE(state.ior_to_base.empty());

  orv::test::TempTree::write("../set/base.ini", "[AnalogInput_Signals]\nConsistency=7\n");
  notes.str("");
  load_symbolic_names(state, notes);
  EXPECT_EQ(notes.str(), "");
  EXPECT_EQ(state.ior_to_base, (SymbolicNames{{"IORSH_AI_07", "Consistency"},
                                              {"IORSH_AI_07_VAL", "Consistency_val"},
                                              {"IORSH_AI_VAL_07", "Consistency"}}));
}

// --read-only reaches the state that start-up makes.
TEST(StartState, ReadOnlyAsAsked) {
  test::StandIn plant("A B 1\n");
  EXPECT_FALSE(plant.state().read_only);
  EXPECT_TRUE(start_state(orv::test::stand_in(), true)->read_only);
}

}  // namespace
}  // namespace varscope
