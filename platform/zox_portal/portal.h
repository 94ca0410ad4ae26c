// The portal: every driver call of the shell and of hosted libraries passes it on the way to the RTOS. It
// also keeps the table of the handles that u2g_client_open gave out.
//
// For a process that has migrated into a protected zone, the portal forwards the calls on those handles to a
// server instead. This shell never migrates.
//
// Any thread may call. The portal's lock is never held across a driver call or a forwarded one.
#pragma once

#include <kandrel/portal.h>

#include "platform/platform_libs/platform_libs.h"
#include "port/zox.h"

// What the names of <vuro/zox.h> are bound to. The shell calls them through zox_invoke.
extern "C" {
decltype(vuro_zox_kiv3) __wrap_vuro_zox_kiv3;
decltype(vuro_zox_kiv4) __wrap_vuro_zox_kiv4;
decltype(vuro_zox_kiv5) __wrap_vuro_zox_kiv5;
decltype(vuro_zox_kiv6) __wrap_vuro_zox_kiv6;
decltype(vuro_zox_kiv7) __wrap_vuro_zox_kiv7;
decltype(vuro_zox_kiv8) __wrap_vuro_zox_kiv8;
decltype(vuro_zox_kiv9) __wrap_vuro_zox_kiv9;
decltype(vuro_zox_kiv10) __wrap_vuro_zox_kiv10;
decltype(vuro_zox_kiv11) __wrap_vuro_zox_kiv11;
decltype(vuro_zox_kiv12) __wrap_vuro_zox_kiv12;
decltype(vuro_zox_close) __wrap_vuro_zox_close;
}

namespace kandrel {

platform_lib_desc* _pl_u2g_client();

// Opens a device without recording the handle. Answers the RTOS's result, negative on failure.
int32_t zox_open_unrecorded(const char* name);

// Takes the handle out of the table without closing it. Takes the lock itself, despite the name.
void u2g_reset_client_handle_locked(int32_t handle);

// Stores the hook that runs when the forwarding receiver ends. Only the first is kept: OBU_EDUPLICATE.
Status u2g_client_atexit(void (*hook)(void*), void* context);

// Starts forwarding, for opens too, and tells the server of every recorded handle.
Status u2g_client_migrate();

// Suspend forwarding, if it runs, and resume it.
Status u2g_client_stop();
Status u2g_client_start(uint32_t process);

// The traffic of the forwarding pipe. Writes nothing unless the portal forwards.
void u2g_client_stats(uint64_t* bytes_read, uint64_t* bytes_written, uint64_t* write_time_us);

}  // namespace kandrel
