// placeholder
#include "cli.hpp"
namespace orv::tool {
void add_batch_commands(Registry&) {}
}  // namespace orv::tool
