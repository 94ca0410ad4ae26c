#include "platform/kandrel_heap/heap.h"
#include "platform/par/par.h"

namespace kandrel {

Status ZEB_par_sem_init(vuro_sem_t** semaphore) {
  REQUIRE(semaphore != nullptr, OBU_ENULL);
  auto fresh = make_stack_pool<vuro_sem_t>();
  REQUIRE(fresh, OBU_ENOMEM);
  vuro_sem_init(fresh.get());
  *semaphore = fresh.release();
  return OBU_SUCCESS;
}

Status ZEB_par_sem_close(vuro_sem_t** semaphore) {
  REQUIRE(semaphore != nullptr && *semaphore != nullptr, OBU_ENULL);
  vuro_sem_destroy(*semaphore);
  __wrap_free(std::exchange(*semaphore, nullptr));
  return OBU_SUCCESS;
}

int ZEB_par_sem_down(vuro_sem_t* semaphore) { return vuro_sem_down(semaphore); }

int ZEB_par_sem_up(vuro_sem_t* semaphore) { return vuro_sem_add(semaphore, 1); }

}  // namespace kandrel
