// The loader's file checks, notes, symbol table and placement: the input is a library in a caller's buffer.

#include <cstdlib>

#include "platform/kandrel_dsp/library_checks.h"
#include "platform/rtld/map_object.h"
#include "tests/support/plain_loader_hooks.h"

using namespace kandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  _rtld_vtbl = test::plain_loader_hooks();
  _rtld_vtbl.memio_allowed = [](const char*) { return 1; };  // the symbol table is copied
  _rtld_vtbl.verify_start = [](auto...) { return 0; };       // as under test signing
  _rtld_vtbl.verify_segment = [](auto...) { return 0; };
  _rtld_vtbl.check_version = version_verification;

  ObjectPtr(_rtld_map_object("./fuzzed.so", data, size, RTLD_NOW)).reset();
  if (test::mapped_bytes != 0) std::abort();
  return 0;
}
