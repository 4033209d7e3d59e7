// The viewer's tests run inside one QApplication on the offscreen platform.
//
// Run as `test_varscope --run-varscope-closing-its-window`, the binary is the
// program itself instead (varscope_main), with one addition made when the
// application object is created: shortly after start the shown window is
// closed, as a user would close it. The start-up tests run it that way to see
// the whole program end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "myframe.hpp"
#include "startup.hpp"

namespace {

void close_the_window_soon() {
  QTimer::singleShot(300, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* frame = qobject_cast<varscope::MyFrame*>(widget);
      if (!frame || !frame->isVisible()) continue;
      std::cout << "closing " << frame->windowTitle().toStdString() << std::endl;
      frame->close();
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--run-varscope-closing-its-window") {
    qAddPreRoutine(close_the_window_soon);
    argv[1] = argv[0];
    return varscope::varscope_main(argc - 1, argv + 1);
  }
  // Test discovery runs the binary outside CTest's environment.
  if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
