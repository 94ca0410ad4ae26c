#include "platform/exports/export_table.h"

#include <kandrel/alloc.h>
#include <kandrel/apps_mem.h>
#include <kandrel/cache_lock.h>
#include <kandrel/clock.h>
#include <kandrel/compute_resource.h>
#include <kandrel/dcvs.h>
#include <kandrel/dspqueue.h>
#include <kandrel/fatal.h>
#include <kandrel/heap.h>
#include <kandrel/log.h>
#include <kandrel/memscpy.h>
#include <kandrel/mmap.h>
#include <kandrel/monitor.h>
#include <kandrel/pls.h>
#include <kandrel/portal.h>
#include <kandrel/power.h>
#include <kandrel/process.h>
#include <kandrel/remote.h>
#include <kandrel/retired.h>
#include <kandrel/signature.h>
#include <kandrel/system.h>
#include <kandrel/vtcm.h>

#include "platform/rtld/dl.h"

namespace kandrel {
namespace {

// By the header that declares them. `malloc` and its kin, and the driver calls, are in no table: the loader's
// override rule supplies them.
const port::Export kShellExports[] = {
    // <kandrel/alloc.h>
    EXPORT(__wrap_malloc),
    EXPORT(__wrap_calloc),
    EXPORT(__wrap_realloc),
    EXPORT(__wrap_memalign),
    EXPORT(__wrap_free),
    EXPORT(ZEB_cx_malloc),
    EXPORT(ZEB_cx_free),

    // <kandrel/apps_mem.h>
    EXPORT(apps_mem_request_map),
    EXPORT(apps_mem_request_unmap),
    EXPORT(apps_mem_request_map64),
    EXPORT(apps_mem_request_unmap64),
    EXPORT(apps_mem_share_map),
    EXPORT(apps_mem_share_unmap),

    // <kandrel/clock.h>
    EXPORT(ZEB_perf_get_tikron_count),
    EXPORT(ZEB_perf_get_time_us),
    EXPORT(ZEB_perf_tikron_count_to_us),
    EXPORT(ZEB_perf_get_pcycles),

    // <kandrel/cache_lock.h>
    EXPORT(ZEB_cache_lock),
    EXPORT(ZEB_cache_unlock),
    EXPORT(ZEB_cache_lock_addr),
    EXPORT(ZEB_cache_unlock_addr),
    EXPORT(ZEB_query_avail_cachelock),
    EXPORT(ZEB_query_total_cachelock),

    // <kandrel/compute_resource.h>
    EXPORT(compute_resource_attr_init),
    EXPORT(compute_resource_attr_init_v2),
    EXPORT(compute_resource_attr_set_serialize),
    EXPORT(compute_resource_attr_set_rud_param),
    EXPORT(compute_resource_attr_set_vtcm_param),
    EXPORT(compute_resource_attr_set_vtcm_param_v2),
    EXPORT(compute_resource_attr_set_app_type),
    EXPORT(compute_resource_attr_set_cache_mode),
    EXPORT(compute_resource_attr_set_release_callback),
    EXPORT(crm_attr_set_vtcm_backup),
    EXPORT(crm_attr_set_vtcm_clear_on_release),
    EXPORT(crm_attr_set_ceng_handle),
    EXPORT(compute_resource_attr_get_vtcm_ptr),
    EXPORT(compute_resource_attr_get_vtcm_ptr_v2),
    EXPORT(crm_attr_set_threads),
    EXPORT(crm_cached_set_threads),
    EXPORT(crm_tid_preemption_lock),
    EXPORT(crm_tid_preemption_unlock),
    EXPORT(crm_set_profiling2),
    EXPORT(crm_query_capability),
    EXPORT(ZEB_query_total_VTCM),
    EXPORT(ZEB_query_avail_VTCM),
    EXPORT(ZEB_enable_SRM_debug),
    EXPORT(compute_resource_query_VTCM),
    EXPORT(compute_resource_acquire),
    EXPORT(compute_resource_release),
    EXPORT(compute_resource_acquire_cached),
    EXPORT(compute_resource_yield_cached),
    EXPORT(compute_resource_release_cached),
    EXPORT(compute_resource_check_release_request),
    EXPORT(compute_resource_update_priority),
    EXPORT(crm_context_update_ceng_handle),
    EXPORT(compute_res_register_preemption_cb),
    EXPORT(compute_res_deregister_preemption_cb),
    EXPORT(crm_get_preempt_data),
    EXPORT(compute_resource_rud_lock),
    EXPORT(compute_resource_rud_unlock),
    EXPORT(compute_resource_rud_lock2),
    EXPORT(compute_resource_rud_unlock2),
    EXPORT(crm_rud_lock3),
    EXPORT(crm_rud_unlock3),
    EXPORT(crm_rud_lock4),
    EXPORT(crm_rud_unlock4),

    // <kandrel/monitor.h>
    EXPORT(HP_profile),
    EXPORT(__ZEB_register_pmu_group),
    EXPORT(__ZEB_deregister_pmu_group),
    EXPORT(__ZEB_read_pmu_group),
    EXPORT(__ZEB_register_pmu_event),
    EXPORT(__ZEB_deregister_pmu_event),
    EXPORT(__ZEB_read_pmu_event),
    EXPORT(__ZEB_user_etm_enable),
    EXPORT(__ZEB_user_etm_disable),
    EXPORT(tarsel_rm_set_qos),
    EXPORT(tarsel_rm_set_qos_duration),
    EXPORT(__ZEB_core_clock_limit_set),
    EXPORT(__ZEB_core_clock_limit_query),
    EXPORT(__ZEB_rud_clock_limit_set),
    EXPORT(__ZEB_rud_clock_limit_query),
    EXPORT(tarsel_audio_register),
    EXPORT(tarsel_audio_query),

    // <kandrel/dcvs.h>
    EXPORT(tarsel_set_dcvs_v3_duty_cycle),
    EXPORT(tarsel_set_dcvs_v3_duty_cycle_params),
    EXPORT(tarsel_set_dcvs_v3_protected_bus_corners),
    EXPORT(tarsel_set_ddr_perf_mode),
    EXPORT(tarsel_set_dcvs_v3_core_perf_mode),
    EXPORT(tarsel_set_dcvs_v3_bus_perf_mode),
    EXPORT(tarsel_set_rud_exp_perf_mode),
    EXPORT(tarsel_set_ceng_exp_perf_mode),
    EXPORT(tarsel_set_dcvs_exp_vcorners),
    EXPORT(tarsel_check_api_support),
    EXPORT(tarsel_dcvs_config),

    // <kandrel/dspqueue.h>
    EXPORT(dspqueue_import),
    EXPORT(dspqueue_close),
    EXPORT(dspqueue_write_noblock),
    EXPORT(dspqueue_write),
    EXPORT(dspqueue_write_early_wakeup_noblock),
    EXPORT(dspqueue_peek_noblock),
    EXPORT(dspqueue_peek),
    EXPORT(dspqueue_read_noblock),
    EXPORT(dspqueue_read),
    EXPORT(dspqueue_get_stat),

    // <kandrel/fatal.h>
    EXPORT(err_Fatal_internal0),

    // <kandrel/heap.h>
    EXPORT(ZEB_mem_get_stats),
    EXPORT(ZEB_mem_get_heap_info),
    EXPORT(ZEB_mem_request),
    EXPORT(ZEB_mem_set_grow_size),
    EXPORT(ZEB_mem_set_heap_thresholds),
    EXPORT(ZEB_mem_heap_objcache_create),
    EXPORT(ZEB_mem_heap_objcache_delete),

    // <kandrel/log.h>
    EXPORT(ZEB_debug_v2),
    EXPORT(ZEB_debug_runtime),
    EXPORT(ZEB_debug),
    EXPORT(ZEB_setRuntimeLoggingParams),
    EXPORT(ZEB_debug_ptrace),

    // <kandrel/memscpy.h>
    EXPORT(memscpy),
    EXPORT(memsmove),

    // <kandrel/mmap.h>
    EXPORT(ZEB_mmap2),
    EXPORT(ZEB_mmap),
    EXPORT(ZEB_munmap2),
    EXPORT(ZEB_munmap),
    EXPORT(ZEB_mmap_get),
    EXPORT(ZEB_mmap_put),
    EXPORT(ZEB_apps_mem_request),
    EXPORT(ZEB_apps_mem_release),
    EXPORT(ZEB_mem_mprotect),
    EXPORT(olmi_mmap_fd_getinfo),
    EXPORT(olmi_addref_mmap),
    EXPORT(olmi_release_mmap),
    EXPORT(ZEB_thread_migrate),

    // <kandrel/pls.h>
    EXPORT(ZEB_pls_add),
    EXPORT(ZEB_pls_add_lookup),
    EXPORT(ZEB_pls_lookup),
    EXPORT(olmi_pls_add_lookup),

    // <kandrel/portal.h>
    EXPORT(u2g_client_open),
    EXPORT(u2g_client_close),

    // <kandrel/power.h>
    EXPORT(ZEB_power_set),
    EXPORT(ZEB_power_get),
    EXPORT(ZEB_power_destroy_client),
    EXPORT(ZEB_power_get_max_speed),
    EXPORT(wix_query_by_name),

    // <kandrel/process.h>
    EXPORT(ZEB_get_pd_type),
    EXPORT(ZEB_mem_available_stack),
    EXPORT(ZEB_session_request),
    EXPORT(ZEB_get_userpd_params),
    EXPORT(ZEB_send_early_signal),
    EXPORT(kandrel_migrate_cpz),

    // <kandrel/remote.h>
    EXPORT(remote_handle_open),
    EXPORT(remote_handle_close),
    EXPORT(remote_handle_invoke),

    // <kandrel/retired.h>
    EXPORT(ZEB_power_request),
    EXPORT(ZEB_power_request_abs),
    EXPORT(ZEB_TEQ_power_request),
    EXPORT(ZEB_TEQ_power_release),
    EXPORT(olmi_power_boost_on),
    EXPORT(olmi_power_boost_off),
    EXPORT(ZEB_clear_registers),

    // <kandrel/signature.h>
    EXPORT(SigVerify_HaveTestRoot),

    // <kandrel/system.h>
    EXPORT(ZEB_get_dsp_domain),
    EXPORT(ZEB_get_chip_family_id),
    EXPORT(ZEB_get_thread_priority_ceiling),
    EXPORT(ZEB_timer_sleep),
    EXPORT(ZEB_set_process_name),
    EXPORT(ZEB_get_process_list),
    EXPORT(ZEB_rfs_wait),

    // <kandrel/vtcm.h>
    EXPORT(ZEB_request_VTCM),
    EXPORT(ZEB_request_async_VTCM),
    EXPORT(ZEB_release_VTCM),

    // <kandrel/dlfcn.h>
    EXPORT(dlopen),
    EXPORT(dlopenbuf),
    EXPORT(dlclose),
    EXPORT(dlsym),
    EXPORT(dladdr),
    EXPORT(dlinfo),
    EXPORT(dlerror),
    EXPORT_AS("__dlopen", dlopen),
    EXPORT_AS("__dlclose", dlclose),
    EXPORT_AS("__dlsym", dlsym),
    EXPORT_AS("__dladdr", dladdr),
    EXPORT_AS("__dlerror", dlerror),

    // <kandrel/runtime.h>
    EXPORT(__dl_cxa_refcount),
    EXPORT(__tls_get_addr),
};

constexpr port::ExportGroup kGroups[] = {[] { return std::span<const port::Export>(kShellExports); }};

}  // namespace

std::span<const port::ExportGroup> shell_exports() { return kGroups; }

}  // namespace kandrel
