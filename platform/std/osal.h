// The names under which code written for the older executive reaches the RTOS.
#pragma once

#include <kandrel/fatal.h>

#include "port/vuro.h"

namespace kandrel {

inline constexpr int OSAL_SUCCESS = 0;

// A critical section is recursive: its owner may enter again, and leaves as often as it entered.
using osal_crit_sect_t = vuro_rmutex_t;

inline int osal_init_crit_sect(osal_crit_sect_t* section) {
  vuro_rmutex_init(section);
  return OSAL_SUCCESS;
}

inline int osal_delete_crit_sect(osal_crit_sect_t* section) {
  vuro_rmutex_destroy(section);
  return OSAL_SUCCESS;
}

inline int osal_enter_crit_sect(osal_crit_sect_t* section) {
  vuro_rmutex_lock(section);
  return OSAL_SUCCESS;
}

inline int osal_exit_crit_sect(osal_crit_sect_t* section) {
  vuro_rmutex_unlock(section);
  return OSAL_SUCCESS;
}

inline vuro_thread_t osal_thread_self() { return vuro_thread_get_id(); }

// As err_Fatal_internal0; the further words are not used either.
[[noreturn]] void err_Fatal_internal1(const void* description, uint32_t first);
[[noreturn]] void err_Fatal_internal2(const void* description, uint32_t first, uint32_t second);

}  // namespace kandrel
