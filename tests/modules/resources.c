/* Compute resources and the cache-lock pool as a hosted library sees them. A method answers 0, or the line of
 * the check that failed. */
#include "resources.h"

#include <kandrel/cache_lock.h>
#include <kandrel/compute_resource.h>
#include <kandrel/skeleton.h>
#include <string.h>
#include <vuro/vuro.h>

#include "../libraries/check.h"

enum { kWeakSize = 0x40000, kPatience = 60000000, kStride = 16 };

static uint32_t acquire_at(uint32_t priority, compute_resource_attr* attr) {
  const uint32_t before = (uint32_t)vuro_thread_get_priority(vuro_thread_get_id());
  vuro_thread_set_priority(vuro_thread_get_id(), priority);
  const uint32_t context = compute_resource_acquire(attr, kPatience);
  vuro_thread_set_priority(vuro_thread_get_id(), before);
  return context;
}

static int overwrite_all_vtcm(void) {
  uint32_t page_size = 0, page_count = 0;
  CHECK(ZEB_query_total_VTCM(&page_size, &page_count) == 0);
  compute_resource_attr attr;
  compute_resource_attr_init(&attr);
  compute_resource_attr_set_vtcm_param(&attr, page_size * page_count, 0);
  const uint32_t context = acquire_at(100, &attr);
  CHECK(context != 0);
  memset(compute_resource_attr_get_vtcm_ptr(&attr), 0xaa, page_size * page_count);
  CHECK(compute_resource_release(context) == 0);
  return 0;
}

static int survive_preemption(void) {
  static _Alignas(CRM_BACKUP_ALIGNMENT) uint8_t backup[kWeakSize];
  compute_resource_attr attr;
  compute_resource_attr_init(&attr);
  compute_resource_attr_set_vtcm_param(&attr, kWeakSize, 1);
  compute_resource_attr_set_rud_param(&attr, 1);
  CHECK(crm_attr_set_vtcm_backup(&attr, backup, sizeof backup) == 0);
  const uint32_t context = acquire_at(200, &attr);
  crm_rud_section section;
  CHECK(crm_rud_lock3(context, CRM_LOCK_EXCLUSIVE, &section, kPatience) == 0);
  uint8_t* vtcm = compute_resource_attr_get_vtcm_ptr(&attr);
  for (uint32_t index = 0; index < kWeakSize; ++index) vtcm[index] = (uint8_t)(index % 251);

  CHECK_ALL(overwrite_all_vtcm());

  section.lock(section.mutex);
  for (uint32_t index = 0; index < kWeakSize; ++index) CHECK(vtcm[index] == index % 251);
  section.unlock(section.mutex);
  crm_preempt_data data;
  CHECK(crm_get_preempt_data(context, &data) == 0 && data.count == 1);
  CHECK(crm_rud_unlock3(context, CRM_LOCK_EXCLUSIVE, &section) == 0);
  CHECK(compute_resource_release(context) == 0);
  return 0;
}

static int take_turn(const VtcmTurn* turn) {
  uint32_t page_size = 0, page_count = 0;
  CHECK(ZEB_query_total_VTCM(&page_size, &page_count) == 0);
  const uint32_t size = page_size * page_count / 4 * turn->quarters;
  compute_resource_attr attr;
  compute_resource_attr_init(&attr);
  compute_resource_attr_set_vtcm_param(&attr, size, 0);
  const uint32_t context = acquire_at(turn->priority, &attr);
  CHECK(context != 0);
  volatile uint32_t* words = compute_resource_attr_get_vtcm_ptr(&attr);
  for (uint32_t index = 0; index < size / 4; index += kStride) words[index] = turn->mark + index;
  for (uint32_t index = 0; index < size / 4; index += kStride) CHECK(words[index] == turn->mark + index);
  CHECK(compute_resource_release(context) == 0);
  return 0;
}

static int lock_cache(void) {
  uint64_t physical = 0;
  CHECK(ZEB_cache_lock(786433, NULL) == NULL && ZEB_cache_lock(0, NULL) == NULL);
  uint8_t* first = ZEB_cache_lock(129, NULL);
  CHECK(first != NULL && (uintptr_t)first % 0x20000 == 0 && ZEB_query_total_cachelock() == 256);
  CHECK(ZEB_query_avail_cachelock() == 786432 - 256 && ZEB_cache_lock(786432, NULL) == NULL);
  uint8_t* rest = ZEB_cache_lock(786432 - 256, &physical);
  CHECK(rest == first + 256 && physical == vuro_lookup_physaddr_64((uintptr_t)rest));
  memset(first, 1, 786432);
  CHECK(ZEB_cache_unlock(first + 786432) == 1 && ZEB_cache_unlock(first + 128) != 0);
  CHECK(ZEB_cache_unlock(first) == 0 && ZEB_cache_unlock(rest) == 0 && ZEB_query_total_cachelock() == 0);
  return 0;
}

SKEL_VERSION(resources_skel_handle_invoke);

int32_t resources_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  (void)h;
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  if (REMOTE_SC_METHOD(sc) == kResourcesSurvivePreemption) return survive_preemption();
  if (sc == REMOTE_SC(kResourcesTakeTurn, 1, 0, 0, 0) && pra[0].buf.len == sizeof(VtcmTurn))
    return take_turn(pra[0].buf.pv);
  return REMOTE_SC_METHOD(sc) == kResourcesLockCache ? lock_cache() : OBU_EREFUSED;
}
