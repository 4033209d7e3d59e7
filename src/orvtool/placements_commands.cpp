// placeholder
#include "cli.hpp"
namespace orv::tool {
void add_placements_commands(Registry&) {}
}  // namespace orv::tool
