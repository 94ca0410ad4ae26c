// The shell that has the modules of tests/modules/, for native programs.
#pragma once

#include "host/apps/shell.h"

namespace kandrel::test {

inline apps::Program test_shell() { return apps::Program::built(KANDREL_TEST_SHELL); }

inline std::string module_uri(const std::string& name) {
  return "file:///lib" + name + "_skel.so?" + name + "_skel_handle_invoke&_modver=1.0";
}

}  // namespace kandrel::test
