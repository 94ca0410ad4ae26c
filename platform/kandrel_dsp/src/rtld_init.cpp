#include "platform/kandrel_dsp/rtld_init.h"

#include <kandrel/mmap.h>

#include <string_view>
#include <utility>

#include "platform/apps_std/apps_std.h"
#include "platform/base/time.h"
#include "platform/exports/mapping.h"
#include "platform/exports/platform_zox.h"
#include "platform/exports/power_votes.h"
#include "platform/kandrel_dsp/library_checks.h"
#include "platform/kandrel_dsp/src/preload_status.h"
#include "platform/kandrel_dsp/symbol_rules.h"
#include "platform/perf/perf.h"
#include "platform/platform_fs/platform_fs.h"
#include "platform/rtld/dl.h"
#include "platform/rtld/object.h"
#include "platform/rtld_uimg_mem/island_memory.h"
#include "platform/security/signature.h"
#include "port/exports.h"

namespace kandrel {
namespace {

constexpr Status kLoaderRefused = 1;

// Their symbols are in the export table.
constexpr const char* kBuiltin[] = {"libc.so", "libgcc.so"};

// The loader reads as far as `length` says, which must not be further than the application has mapped.
Status open_mapped_file(const char* variable, const char* separator, const char* name, const char* mode,
                        int32_t* fd, int32_t* length) {
  TRY(apps_std_fopen_with_env_fd(variable, separator, name, mode, fd, length));
  uint32_t mapped = 0;
  if (olmi_mmap_fd_getinfo(*fd, &mapped) == OBU_SUCCESS && std::cmp_greater(*length, mapped))
    *length = static_cast<int32_t>(mapped);
  return OBU_SUCCESS;
}

constexpr rtld_vtbl kHooks = {
    .size = sizeof(rtld_vtbl),
    .log = ZEB_debug_v2,
    .verify_start = SigVerify_start,
    .verify_segment = SigVerify_verifyseg,
    .verify_stop = SigVerify_stop,
    .island_code = {rtld_uimg_mem_rx_malloc, rtld_uimg_mem_rx_free, rtld_uimg_mem_rx_mprotect},
    .island_data = {rtld_uimg_mem_rw_malloc, rtld_uimg_mem_rw_free, rtld_uimg_mem_rw_mprotect},
    .stream_start = SigVerify_Streamhash_Init,
    .stream_feed = SigVerify_Streamhash_Stream,
    .stream_finish = SigVerify_Streamhash_Finalize,
    .pool_post = ZEB_par_post,
    .pool_collect = ZEB_par_collect,
    .pool_block = ZEB_par_block,
    .pool_unblock = ZEB_par_unblock,
    .sem_create = ZEB_par_sem_init,
    .sem_close = ZEB_par_sem_close,
    .sem_down = ZEB_par_sem_down,
    .sem_up = ZEB_par_sem_up,
    .symbol_override = sym_override,
    .symbol_blacklist = sym_blacklists,
    .island_mmap = rtld_umman_mmap,
    .island_munmap = rtld_umman_munmap,
    .island_mprotect = rtld_umman_mprotect,
    .time_us = now_us,
    .check_arch = check_arch_version,
    .check_version = version_verification,
    .island_mmap2 = rtld_umman_mmap2,
    .apps_open = open_mapped_file,
    .apps_close = apps_std_fclose_fd,
    .fd_map = ZEB_mmap_get,
    .fd_unmap = ZEB_mmap_put,
    .memio_allowed = platform_get_memio_support,
    .shared_mmap = rtld_mmap_shared_zox,
    .shared_munmap = rtld_munmap_shared_zox,
    .preload_status = get_preload_status,
    .preload_data = map_and_get_preload_data_zox,
    .library_released = kandrel_release_skel_vote,
    .map_shell_symbols = rtld_map_shell_symtab_zox,
    .unmap_shell_symbols = rtld_unmap_shell_symtab_zox,
};

constinit std::atomic<int> memio_support = 1;
constinit PerfSlot perf_map_object;

Status start_services() {
  for (const PlatformLib library : {_pl_platform_fs, _pl_sigverify, _pl_perf}) TRY(pl_lib_init(library));
  return OBU_SUCCESS;
}

Status rtld_init() {
  perf_init("perf_map_object", &perf_map_object);
  if (!dlinitex_pie(kBuiltin, kHooks, port::image_base())) return kLoaderRefused;
  return LOG_IF_FAILED(start_services(), "Error %x : RTLD initialization failed\n");
}

void rtld_deinit() {
  pl_lib_deinit(_pl_sigverify);
  pl_lib_deinit(_pl_platform_fs);
}

}  // namespace

DEFINE_PLATFORM_LIB(rtld, rtld_init, rtld_deinit)

int platform_get_memio_support(const char* path) {
  return std::string_view(_rtld_basename(path)).starts_with("oemconfig.so") ? 0 : memio_support.load();
}

void platform_set_memio_support(int flag) { memio_support = flag; }

}  // namespace kandrel
