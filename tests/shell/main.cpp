// The shell that system tests start: the real one, with the test modules registered as static modules.

#include <cstdlib>

#include "host/start/start.h"
#include "platform/mod_table/mod_table.h"
#include "port/entry.h"
#include "tests/shell/memory_probe.h"
#include "tests/shell/usage.h"

#define TEST_MODULE(name) \
  extern "C" int32_t name##_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra);
#include "test_modules.inc"
#undef TEST_MODULE

namespace kandrel {
namespace {

Status register_test_modules() {
  TRY(pl_lib_init(_pl_mod_table));
#define TEST_MODULE(name)                                                                                 \
  TRY(mod_table_register_static1("file:///lib" #name "_skel.so?" #name "_skel_handle_invoke&_modver=1.0", \
                                 name##_skel_handle_invoke));
#include "test_modules.inc"
#undef TEST_MODULE
  TRY(mod_table_register_static(test::kMemoryProbe, test::memory_probe_skel_invoke));
  return mod_table_register_static(test::kUsageModule, test::usage_skel_invoke);
}

}  // namespace
}  // namespace kandrel

int main(int argc, char** argv) {
  if (!kandrel::host::start_host_layer(argc, argv)) return EXIT_FAILURE;
  return kandrel::register_test_modules() == OBU_SUCCESS ? kandrel::shell_main() : EXIT_FAILURE;
}
