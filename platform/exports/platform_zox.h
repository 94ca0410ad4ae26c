// The shell's one client of the platform driver, the platform library "platform_zox": identity, process
// configuration, the property store, the preload list and crash reports.
//
// Any thread may call, also before the library's turn: the first call of any entry in this folder starts the
// client. When that fails an entry answers OBU_EPLATFORM, even in place of a value, unless it says otherwise.
// A refusal of the driver is passed on as it is, without a panic check.
#pragma once

#include <kandrel/system.h>

#include <cstdint>

#include "platform/platform_libs/platform_libs.h"
#include "port/drivers/platform.h"

namespace kandrel {

platform_lib_desc* _pl_platform_zox();

uint32_t ZEB_KebChipInfo_ChipFamily();
uint32_t SecHWIO_GetSerialNumber();

// 16 bits each; 0xffff without a driver.
uint32_t SecHWIO_GetOEMID();
uint32_t SecHWIO_GetChipID();

Status kandrel_get_process_attrs(uint32_t* attrs);
Status kandrel_get_thread_max_num(uint32_t* count);
Status kandrel_get_mcdm_caps(uint32_t* caps);
Status kandrel_get_process_tg_config(port::thread_group_config* config);

// The process shared buffer and the timeline ring. Sizes are in bytes, and 0 when there is none.
Status kandrel_get_process_config(uint64_t* address, uint32_t* size);
Status kandrel_get_timeline_config(uint64_t* address, uint32_t* size);

// A failure leaves `*caps` alone.
Status kandrel_dsp_get_cpu_capabilities(uint64_t* caps);

// `name` has room for port::kProcessNameSize characters.
Status kandrel_get_process_name(uint32_t process_id, char* name, uint32_t* image_size);

// OBU_ENODRIVER without a driver.
Status platform_get_mdctx_logical_id(uint64_t context, uint32_t* id);

// Tells process dumps where the runtime linker's debugger record is.
Status kandrel_set_rtld_debug_addr(const void* record);

// Fails when the store has no such node; -1 without a driver.
Status KEBSYS_GetKEBPropertyHandleStr(const char* node, port::property_handle* handle);

// Answers -1 for an absent key, and without a driver or memory. The buffer of a string or a sequence is the
// caller's to `__wrap_free`, also when the driver then refuses to fill it; that of an empty sequence is null.
Status KEBSYS_GetPropertyValue(const port::property_handle* handle, const char* key, uint32_t property_id,
                               port::property_value* value);

// The address that `get_preload_list_zox` answers, with nothing written, when there is no driver.
inline constexpr uintptr_t kNoPreloadDriver = UINTPTR_MAX;

// The list, which is the caller's to `rpc_free`; null when it is empty or cannot be had.
port::preload_entry* get_preload_list_zox(uint32_t* count, port::PreloadState* state);

// Has the driver map a preloaded library and describe it; -1 without a driver.
Status map_and_get_preload_data_zox(port::preload_request* request, port::preload_data* data);

Status rtld_map_shell_symtab_zox(void* record);
Status rtld_unmap_shell_symtab_zox(void* record);

Status kandrel_post_crash_signature(const char* text);

// `exception` is the handler's record of nine words.
Status kandrel_send_crash_info(uint32_t process_id, const char* text, const void* exception);

}  // namespace kandrel
