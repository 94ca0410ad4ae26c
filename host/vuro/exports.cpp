// The user calls of Vuro that hosted libraries get.
#include <vuro/mq.h>
#include <vuro/vuro.h>

#include "host/libc/export_groups.h"

namespace kandrel::host {

std::span<const port::Export> vuro_exports() {
  static const port::Export rows[] = {
      // <vuro/alloc.h>
      EXPORT(vuro_malloc),
      EXPORT(vuro_calloc),
      EXPORT(vuro_realloc),
      EXPORT(vuro_memalign),
      EXPORT(vuro_free),

      // <vuro/cache.h>
      EXPORT(vuro_mem_cache_clean),
      EXPORT(vuro_mem_cache_phys_clean2),
      EXPORT(vuro_mem_l2cache_line_lock),
      EXPORT(vuro_mem_l2cache_line_unlock),

      // <vuro/clock.h>
      EXPORT(vuro_sysclock_get_hw_ticks),
      EXPORT(vuro_get_core_pcycles),
      EXPORT(vuro_timer_sleep),

      // <vuro/cond.h>
      EXPORT(vuro_cond_init),
      EXPORT(vuro_cond_destroy),
      EXPORT(vuro_cond_wait),
      EXPORT(vuro_cond_wait_timed),
      EXPORT(vuro_cond_signal),
      EXPORT(vuro_cond_broadcast),

      // <vuro/console.h>
      EXPORT(vuro_printf),

      // <vuro/exception.h>
      EXPORT(vuro_exception_raise_nonfatal),
      EXPORT(vuro_exception_raise_fatal),

      // <vuro/futex.h>
      EXPORT(vuro_futex_wait),
      EXPORT(vuro_futex_wait_cancellable),
      EXPORT(vuro_futex_wake),

      // <vuro/memory.h>
      EXPORT(vuro_mem_pool_attach),
      EXPORT(vuro_mem_mmap4),
      EXPORT(vuro_mem_munmap),
      EXPORT(vuro_mem_munmap4),
      EXPORT(vuro_mem_mprotect),
      EXPORT(vuro_lookup_physaddr_64_2),
      EXPORT(vuro_lookup_physaddr_64),

      // <vuro/mq.h>
      EXPORT(vuro_mq_attr_init),
      EXPORT(vuro_mq_create),
      EXPORT(vuro_mq_open),
      EXPORT(vuro_mq_close),
      EXPORT(vuro_mq_destroy),
      EXPORT(vuro_mq_send),
      EXPORT(vuro_mq_recv),
      EXPORT(vuro_mq_recv_timed),

      // <vuro/mutex.h>
      EXPORT(vuro_mutex_init),
      EXPORT(vuro_mutex_destroy),
      EXPORT(vuro_mutex_lock),
      EXPORT(vuro_mutex_try_lock),
      EXPORT(vuro_mutex_lock_timed),
      EXPORT(vuro_mutex_unlock),
      EXPORT(vuro_pimutex_init),
      EXPORT(vuro_pimutex_destroy),
      EXPORT(vuro_pimutex_lock),
      EXPORT(vuro_pimutex_try_lock),
      EXPORT(vuro_pimutex_lock_timed),
      EXPORT(vuro_pimutex_unlock),
      EXPORT(vuro_rmutex_init),
      EXPORT(vuro_rmutex_destroy),
      EXPORT(vuro_rmutex_lock),
      EXPORT(vuro_rmutex_try_lock),
      EXPORT(vuro_rmutex_lock_timed),
      EXPORT(vuro_rmutex_unlock),

      // <vuro/process.h>
      EXPORT(vuro_process_get_id),
      EXPORT(vuro_process_get_thread_count),
      EXPORT(vuro_process_exit),
      EXPORT(vuro_sysenv_get_arch_version),
      EXPORT(vuro_process_trace),

      // <vuro/semaphore.h>
      EXPORT(vuro_sem_init),
      EXPORT(vuro_sem_init_count),
      EXPORT(vuro_sem_destroy),
      EXPORT(vuro_sem_add),
      EXPORT(vuro_sem_down),
      EXPORT(vuro_sem_down_timed),
      EXPORT(vuro_sem_get_count),

      // <vuro/signal.h>
      EXPORT(vuro_signal_init),
      EXPORT(vuro_signal_destroy),
      EXPORT(vuro_signal_set),
      EXPORT(vuro_signal_clear),
      EXPORT(vuro_signal_get),
      EXPORT(vuro_signal_wait),
      EXPORT(vuro_signal_wait_timed),

      // <vuro/thread.h>
      EXPORT(vuro_thread_attr_init),
      EXPORT(vuro_thread_create),
      EXPORT(vuro_thread_join),
      EXPORT(vuro_thread_detach),
      EXPORT(vuro_thread_exit),
      EXPORT(vuro_thread_stop),
      EXPORT(vuro_thread_get_id),
      EXPORT(vuro_thread_get_name),
      EXPORT(vuro_thread_attr_get),
      EXPORT(vuro_thread_get_priority),
      EXPORT(vuro_thread_set_priority),
      EXPORT(vuro_thread_get_group_id),

      // <vuro/tls.h>
      EXPORT(vuro_tls_create_key),
      EXPORT(vuro_tls_delete_key),
      EXPORT(vuro_tls_set_specific),
      EXPORT(vuro_tls_get_specific),

      EXPORT_AS("ptrace", vuro_process_trace),
  };
  return rows;
}

}  // namespace kandrel::host
