#include "platform/ZEB_utils/kernel_tools.h"
#include "platform/ZEB_utils/logging.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_dsp/rtld_init.h"
#include "platform/kandrel_dsp/startup.h"
#include "platform/kandrel_dspqueue/dspqueue.h"
#include "platform/kandrel_jov/trace.h"
#include "platform/kandrel_process/exception_handler.h"
#include "platform/listener/listener.h"
#include "platform/olmi_ps/olmi_ps.h"
#include "platform/olmimsgd/olmimsgd.h"
#include "platform/perf/perf.h"
#include "platform/platform_fs/platform_fs.h"
#include "platform/platform_libs/platform_libs.h"
#include "platform/rpc_version/rpc_version.h"
#include "platform/security/oem_config.h"
#include "platform/security/signature.h"
#include "platform/zox_portal/portal.h"

namespace kandrel {
namespace {

// A library may use every library that has finished starting before it, so this order is fixed.
// clang-format off
constexpr PlatformLib kLibraries[] = {
    _pl_ZEB_utils,
    _pl_ZEB_diag,
    _pl_olmimsgd,
    _pl_sigverify,
    _pl_platform_fs,
    _pl_zeb_uproc,
    _pl_u2g_client,
    _pl_olmi_ps,
    _pl_platform_zox,
    _pl_rpcversion,
    _pl_perf,
    _pl_kandrel_exception,
    _pl_kandrel_pyt,
    _pl_listener,
    _pl_kandrel_dspqueue,
    _pl_platform_fs_zox_stub,
    _pl_oemconfig,
    _pl_rtld,
    _pl_kandrel_jov,
};
// clang-format on

}  // namespace

constinit const std::span<const PlatformLib> pl_list = kLibraries;

}  // namespace kandrel
