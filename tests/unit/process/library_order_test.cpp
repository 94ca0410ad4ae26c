// The order in which the shell's libraries really come up and go down: the list that `main` walks, together
// with what each start pulls in and each stop lets go of.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/ZEB_utils/kernel_tools.h"
#include "platform/ZEB_utils/logging.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_dsp/rtld_init.h"
#include "platform/kandrel_dsp/startup.h"
#include "platform/kandrel_dspqueue/dspqueue.h"
#include "platform/kandrel_invoke/invoke.h"
#include "platform/kandrel_invoke/memory_object.h"
#include "platform/kandrel_jov/trace.h"
#include "platform/kandrel_process/exception_handler.h"
#include "platform/kandrel_process/process.h"
#include "platform/listener/listener.h"
#include "platform/mod_table/mod_table.h"
#include "platform/olmi_ps/olmi_ps.h"
#include "platform/olmimsgd/olmimsgd.h"
#include "platform/par/par.h"
#include "platform/perf/perf.h"
#include "platform/platform_fs/platform_fs.h"
#include "platform/platform_libs/platform_libs.h"
#include "platform/pls/pls.h"
#include "platform/remotectl/remotectl.h"
#include "platform/rpc_version/rpc_version.h"
#include "platform/security/oem_config.h"
#include "platform/security/signature.h"
#include "platform/zox_portal/portal.h"

namespace kandrel {
namespace {

// Every library of the shell, with the start and stop that it came with.
struct Watched {
  PlatformLib library;
  bool placed = true;  // whether its start has a fixed place among the others
  Status (*init)() = nullptr;
  void (*deinit)() = nullptr;
};

Watched watched[] = {
    {_pl_ZEB_utils},
    {_pl_ZEB_diag},
    {_pl_olmimsgd},
    {_pl_sigverify},
    {_pl_platform_fs},
    {_pl_zeb_uproc},
    {_pl_u2g_client, false},
    {_pl_olmi_ps},
    {_pl_platform_zox},
    {_pl_rpcversion},
    {_pl_perf},
    {_pl_kandrel_exception},
    {_pl_kandrel_pyt},
    {_pl_listener},
    {_pl_kandrel_dspqueue},
    {_pl_platform_fs_zox_stub},
    {_pl_oemconfig},
    {_pl_rtld},
    {_pl_kandrel_jov},
    {_pl_mod_table},
    {_pl_ZEB_pool},
    {_pl_gpls},
    {_pl_kandrel_mem},
    {_pl_kandrel_invoke},
    {_pl_kandrel_uprocess},
    {_pl_remotectl},
};

// The portal starts with the first driver client that needs it, which may be any library that reads a device
// setting, so its place among the starts is left open.
//
// A start is written down when it has finished, a stop when it begins.
std::string starts;
std::string stops;

template <size_t kIndex>
Status watch_start() {
  const Watched& library = watched[kIndex];
  const Status status = library.init != nullptr ? library.init() : 0;
  if (library.placed) starts += std::string(" ") + library.library()->name;
  return status;
}

template <size_t kIndex>
void watch_stop() {
  const Watched& library = watched[kIndex];
  stops += std::string(" ") + library.library()->name;
  if (library.deinit != nullptr) library.deinit();
}

template <size_t... kIndex>
void watch_every_library(std::index_sequence<kIndex...>) {
  ((watched[kIndex].init = std::exchange(watched[kIndex].library()->init, watch_start<kIndex>),
    watched[kIndex].deinit = std::exchange(watched[kIndex].library()->deinit, watch_stop<kIndex>)),
   ...);
}

TEST(PlatformLibsDeathTest, ComeUpInTheOrderOfTheirPullsAndGoDownInReverse) {
  EXPECT_EQ(pl_list.size(), 19u);
  const auto start_and_stop = [] {
    watch_every_library(std::make_index_sequence<std::size(watched)>());
    if (pl_init(pl_list) != 0) std::_Exit(1);
    pl_deinit(pl_list);
    std::string kept;
    for (const Watched& library : watched) {
      if (library.library()->refs != 0) kept += std::string(" ") + library.library()->name;
    }
    std::fprintf(stderr, "\nstarts:%s\nstops:%s\nkept:%s\n", starts.c_str(), stops.c_str(), kept.c_str());
    std::_Exit(0);
  };
  // The module table, the portal and the counters are still referenced at the end: the loader keeps the
  // counters, and the counters keep the module table.
  EXPECT_EXIT(
      start_and_stop(), testing::ExitedWithCode(0),
      "\nstarts: ZEB_utils ZEB_diag mod_table olmimsgd ZEB_pool sigverify gpls perf kandrel_mem "
      "kandrel_invoke kandrel_uprocess kandrel_pyt platform_fs_zox_stub platform_fs zeb_uproc olmi_ps "
      "platform_zox rpcversion kandrel_exception remotectl listener kandrel_dspqueue rtld oemconfig "
      "kandrel_jov\n"
      "stops: kandrel_jov oemconfig rtld kandrel_dspqueue listener remotectl kandrel_exception rpcversion "
      "platform_zox olmi_ps zeb_uproc platform_fs kandrel_pyt gpls kandrel_uprocess kandrel_invoke "
      "kandrel_mem platform_fs_zox_stub sigverify ZEB_pool olmimsgd ZEB_diag ZEB_utils\n"
      "kept: u2g_client perf mod_table\n");
}

}  // namespace
}  // namespace kandrel
