#include "startup.hpp"

#include <QApplication>
#include <exception>
#include <iostream>

#include "myframe.hpp"
#include "orvlib/structure/symbolic_names.hpp"

namespace varscope {

std::unique_ptr<ViewerState> start_state(const std::string& library) {
  auto state = std::make_unique<ViewerState>();
  state->mem = std::make_unique<orv::OrvLibSh>(library);
  state->mem_cache = ValueCache(state->mem->size());
  state->ior_to_base.clear();
  state->editor_active = false;
  return state;
}

void load_symbolic_names(ViewerState& state, std::ostream& notes) {
  const orv::OrderedMap<std::string> names = orv::make_symbolic_names(notes);
  state.ior_to_base.clear();
  state.ior_to_base.reserve(names.size());
  for (const auto& [ior, name] : names) state.ior_to_base.emplace(ior, name);
}

int run_window(ViewerState& state) {
  MyFrame frame(state);
  QApplication::exec();
  return 0;
}

int varscope_main(int argc, char** argv) {
  try {
    const std::unique_ptr<ViewerState> state = start_state();
    // The note about a missing configuration comes before the toolkit starts.
    load_symbolic_names(*state, std::cout);
    QApplication app(argc, argv);
    return run_window(*state);
  } catch (const std::exception& e) {
    std::cerr << "varscope: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace varscope
