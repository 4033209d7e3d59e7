// varscope: the live variables of the plant's control system in one window.
#include "startup.hpp"

int main(int argc, char** argv) { return varscope::varscope_main(argc, argv); }
