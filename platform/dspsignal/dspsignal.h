// Numbered events between this process and the application processor, for the packet queues.
//
// Any thread may call. The first call opens the signal driver and starts the thread that receives the CPU's
// signals; both last until the process ends. The create lock comes before the signals lock, and a signal's
// wait lock is never held with either.
#pragma once

#include "platform/base/status.h"
#include "port/vuro.h"

namespace kandrel {

inline constexpr uint32_t DSPSIGNAL_DOMAIN_CPU = 0xFFFF;
inline constexpr uint32_t DSPSIGNAL_NUM_SIGNALS = 1024;
inline constexpr uint32_t DSPSIGNAL_TIMEOUT_NONE = UINT32_MAX;

inline constexpr Status DSPSIGNAL_EUNUSED = 39;  // every call but the create, for an id that is not in use
inline constexpr Status DSPSIGNAL_ECANCELLED = VURO_ECANCELLED;
inline constexpr Status DSPSIGNAL_ETIMEDOUT = OBU_ENOTPOSTED;

// OBU_EIDINUSE for an id that is in use. `flags` is only logged.
Status dspsignal_create(uint32_t domain, uint32_t id, uint32_t flags);

// Cancels a wait too.
Status dspsignal_destroy(uint32_t domain, uint32_t id);

// Raises the id at the CPU.
Status dspsignal_signal(uint32_t domain, uint32_t id);

// Waits for the CPU to raise the id, unless it has since the last wait.
Status dspsignal_wait(uint32_t domain, uint32_t id, uint32_t timeout_us);

// Ends this and every later wait, until the id is created anew.
Status dspsignal_cancel_wait(uint32_t domain, uint32_t id);

// The bits of an RTOS signal that stands for an event.
inline constexpr uint32_t SIGNAL_BIT_SIGNAL = 1;
inline constexpr uint32_t SIGNAL_BIT_CANCEL = 2;
inline constexpr uint32_t kSignalBits = SIGNAL_BIT_SIGNAL | SIGNAL_BIT_CANCEL;

// Waits for either bit, for at least 100 microseconds, and answers Vuro's result.
int wait_for_signal_bits(vuro_signal_t& signal, uint32_t timeout_us, uint32_t& bits);

}  // namespace kandrel
