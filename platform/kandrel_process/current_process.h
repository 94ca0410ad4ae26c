// The interfaces through which the application controls the process: `olmi_current_process`, opened by name,
// and its handle-style twin on const handle 4. Their methods run on the caller's dispatcher thread.
#pragma once

#include <kandrel/remote.h>

#include "platform/base/status.h"

namespace kandrel {

int32_t olmi_current_process_skel_invoke(uint32_t sc, remote_arg* pra);
int32_t olmi_current_process1_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra);

// Starts the end of the process and returns; the main thread does the rest. Any thread may call.
Status olmi_current_process_exit();

// The process's id on the DSP.
Status olmi_current_process_getASID(uint32_t* asid);

}  // namespace kandrel
