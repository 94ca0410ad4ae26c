// The order of the last things that `main` does. The linker lets this file watch vuro_mutex_destroy.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/drivers/dispatch.h"
#include "platform/kandrel_dsp/rtld_init.h"
#include "platform/kandrel_dsp/startup.h"
#include "platform/kandrel_process/reverse_call.h"
#include "platform/listener/listener.h"
#include "port/entry.h"

extern "C" void __real_vuro_mutex_destroy(vuro_mutex_t* mutex);

namespace kandrel {

extern "C" void __wrap_vuro_mutex_destroy(vuro_mutex_t* mutex) {
  if (mutex == listener_mut.native() || mutex == preload_libs_list_mut.native()) {
    std::fputs(_pl_rtld()->refs != 0 || _pl_listener()->refs != 0 ? "[too early]" : "[in time]", stderr);
  }
  __real_vuro_mutex_destroy(mutex);
}

namespace {

TEST(MainDeathTest, DestroysItsMutexesOnlyWhenTheLibrariesThatUseThemHaveStopped) {
  host::inject_fault({.device = "/dev/kandrel-pyt", .method = 0x100, .result = 5});
  EXPECT_EXIT(shell_main(), testing::ExitedWithCode(0), R"(\[in time\]\[in time\])");
}

}  // namespace
}  // namespace kandrel
