// The modules of tests/modules/, for native programs. Their libraries lie in KANDREL_TEST_LIBRARIES.
#pragma once

#include "host/apps/shell.h"

namespace kandrel::test {

inline std::string module_file(const std::string& name) { return "lib" + name + "_skel.so"; }

inline std::string module_uri(const std::string& name) {
  return "file:///" + module_file(name) + "?" + name + "_skel_handle_invoke&_modver=1.0";
}

}  // namespace kandrel::test
