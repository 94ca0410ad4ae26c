// The worker pool runs short jobs on up to four threads of its own. A job is known by its argument.
//
// Any thread may post and collect, a job included, but each collects only what it posted. The pool's one
// mutex is never held while a job runs.
#pragma once

#include "platform/platform_libs/platform_libs.h"
#include "port/vuro.h"

namespace kandrel {

platform_lib_desc* _pl_ZEB_pool();

using ParJob = void (*)(void* argument);

// Queues a job. On failure nothing is queued; a disabled pool answers OBU_EEXITING.
[[nodiscard]] Status ZEB_par_post(ParJob job, void* argument);

// Waits until a job of one of the `count` arguments has finished. Sets the flag of every such job and adds
// their number to `*collected`; a job whose flag is already set is not waited for. Answers OBU_EDELIVERED
// when there is nothing to wait for.
Status ZEB_par_collect(void* const* arguments, int32_t* flags, int32_t count, int32_t* collected);

// Whoever is about to wait for the pool lets one more worker start meanwhile: it may be a worker itself.
void ZEB_par_block();
void ZEB_par_unblock();

// Refuses further posts, and returns when the pending jobs have run and every worker is gone.
void ZEB_par_disable();
void ZEB_par_enable();

// A new semaphore has a count of 1.
Status ZEB_par_sem_init(vuro_sem_t** semaphore);
Status ZEB_par_sem_close(vuro_sem_t** semaphore);
int ZEB_par_sem_down(vuro_sem_t* semaphore);
int ZEB_par_sem_up(vuro_sem_t* semaphore);

}  // namespace kandrel
