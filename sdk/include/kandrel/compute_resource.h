/* Compute resources: VTCM and the matrix coprocessor RUD, which a manager shares out by thread priority.
 *
 * Describe what you need in an attribute record and acquire a context with it. Any thread may call. Time-outs
 * are in microseconds, and one below 100 never waits. A result that is not listed is the manager's own. In a
 * process with the debug attribute, a failed acquire, release, lock or unlock ends the process. */
#pragma once

#include <stdint.h>
#include <vuro/mutex.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CRM_EINVALID = 1,   /* a bad argument or context of a coprocessor call */
  CRM_ELOCKTYPE = 2,  /* only CRM_LOCK_EXCLUSIVE is supported */
  CRM_ENOCONTEXT = 6, /* of a cached acquire; from crm_rud_lock4: no address is left for the busy page */
  CRM_EPREEMPTED = 10,
  CRM_EUNKNOWN = 11,  /* of a release: no context can have this id */
  CRM_ENOTINUSE = 12, /* of a release */
  CRM_EQUEUE = 15,    /* the request was queued, but its queue could not be opened */
  CRM_EWAIT = 16,     /* or could not be read */
  CRM_ETIMEDOUT = 18,
  CRM_ENOTCACHED = 20, /* of a cached release: the context is not in use */
  CRM_ELOCKED = 21,    /* of either release: the context still holds the coprocessor */
};

/* The manager wants the context's resources. Runs on the shell's callback thread; answer by releasing them,
 * there or later. */
typedef int (*compute_resource_release_callback)(uint32_t context, void* client_context);

enum { CRM_ATTR_VERSION_BASIC = 0x0200, CRM_ATTR_VERSION_EXTENDED = 0x0300, CRM_BACKUP_ALIGNMENT = 256 };

/* 64 bytes. Use the calls below rather than the fields. */
typedef struct {
  uint16_t version;
  uint8_t serialize;
  uint8_t single_page;
  uint32_t vtcm_size;
  void* granted_address;
  uint32_t min_page_size;
  uint32_t min_size;
  uint8_t rud;
  uint8_t app_type;
  uint8_t cache_mode;
  uint8_t clear_on_release;
  void* client_context;
  compute_resource_release_callback release_callback;
  uint32_t granted_size;
  void* backup_buffer;
  uint32_t backup_size;
  uint32_t reserved[2];
  void* profiling_buffer;
  uint16_t profiling_count;
  uint16_t profiling_selector;
  uint32_t ceng_handle;
} compute_resource_attr;

/* 160 bytes. Every call but its init takes `&record.basic`. */
typedef struct {
  compute_resource_attr basic;
  uint8_t reserved[96];
} compute_resource_attr_extended;

/* The attribute calls answer 0, or -1 for a NULL record. Flags are 0 or 1. */
int compute_resource_attr_init(compute_resource_attr* attr);
int compute_resource_attr_init_v2(compute_resource_attr_extended* attr, uint64_t version);

/* Of the contexts that set this, one at a time holds its resources. */
int compute_resource_attr_set_serialize(compute_resource_attr* attr, uint8_t serialize);
int compute_resource_attr_set_rud_param(compute_resource_attr* attr, uint8_t wanted);
int compute_resource_attr_set_vtcm_param(compute_resource_attr* attr, uint32_t size, uint8_t single_page);
int compute_resource_attr_set_vtcm_param_v2(compute_resource_attr* attr, uint32_t size,
                                            uint32_t min_page_size, uint32_t min_size);

/* -1 also for a type above 255. */
int compute_resource_attr_set_app_type(compute_resource_attr* attr, uint32_t type);

/* A cached context gets its address at once, and memory behind it from each cached acquire. */
int compute_resource_attr_set_cache_mode(compute_resource_attr* attr, uint8_t cached);

/* -1 also when there is no manager or no callback thread. */
int compute_resource_attr_set_release_callback(compute_resource_attr* attr,
                                               compute_resource_release_callback callback,
                                               void* client_context);

/* Where the VTCM is kept during a preemption. 1 unless buffer and size are multiples of 256. */
int crm_attr_set_vtcm_backup(compute_resource_attr* attr, void* buffer, uint32_t size);
int crm_attr_set_vtcm_clear_on_release(compute_resource_attr* attr, uint32_t clear);

/* OBU_EMODVER for a basic record. */
int crm_attr_set_ceng_handle(compute_resource_attr* attr, uint32_t handle);

/* What an acquire has granted. */
void* compute_resource_attr_get_vtcm_ptr(const compute_resource_attr* attr);
int compute_resource_attr_get_vtcm_ptr_v2(const compute_resource_attr* attr, void** address, uint32_t* size);

/* These have no effect. */
int crm_attr_set_threads(compute_resource_attr* attr, const uint32_t* threads, uint32_t count);
int crm_cached_set_threads(uint32_t context, const uint32_t* threads, uint32_t count);
int crm_tid_preemption_lock(void);
int crm_tid_preemption_unlock(void);

/* Each step has a start event, and ends with the next number. */
enum {
  CRM_EVENT_ACQUIRE_CACHED = 3,
  CRM_EVENT_RELEASE_CACHED = 5,
  CRM_EVENT_RELEASE = 7,
  CRM_EVENT_LOCK = 9,
  CRM_EVENT_PREEMPT = 11,
  CRM_EVENT_BACKUP = 13,
  CRM_EVENT_RESTORE = 15,
  CRM_EVENT_UNLOCK = 19,
  CRM_EVENT_YIELD_CACHED = 21,
};

/* 56 bytes. */
typedef struct {
  uint32_t event;
  uint32_t zero;
  uint64_t ticks;
  uint64_t cycles;
  uint8_t unwritten[32];
} crm_profiling_record;

/* Records the context's events in a ring of as many whole records as fit in `record_size` times `count`
 * bytes, until its release. A `selector` other than 0 leaves out those of the callback thread. -1 also for a
 * NULL buffer, a record size above 56 or a basic record. */
int crm_set_profiling2(uint32_t unused, compute_resource_attr* attr, void* buffer, uint32_t record_size,
                       uint32_t count, uint32_t selector);

enum { CRM_QUERY_CAPABILITIES = 1 };

/* -1 for any other query. */
int crm_query_capability(uint32_t query, uint32_t* mask);

/* These answer 0, -1 without a manager, or -2 when it refuses; the outputs, which may be NULL, are 0 then. */
int ZEB_query_total_VTCM(uint32_t* page_size, uint32_t* page_count);
int ZEB_query_avail_VTCM(uint32_t* block_size, uint32_t* max_page_size, uint32_t* page_count);
int ZEB_enable_SRM_debug(int enable);

enum { CRM_MAX_LAYOUT_ENTRIES = 6 };

/* A block as pages, the largest first. Pages of 4 KB are left out. */
typedef struct {
  uint32_t block_size;
  uint32_t entry_count;
  struct {
    uint32_t page_size;
    uint32_t page_count;
  } entries[CRM_MAX_LAYOUT_ENTRIES];
} compute_resource_vtcm_layout;

/* All of the VTCM, and its largest free block. Any output may be NULL. -1 without a manager. */
int compute_resource_query_VTCM(uint32_t application, uint32_t* total_size,
                                compute_resource_vtcm_layout* total, uint32_t* free_size,
                                compute_resource_vtcm_layout* free_block);

/* Answers the context and writes the grant into the record, or answers 0. */
uint32_t compute_resource_acquire(compute_resource_attr* attr, uint32_t timeout_us);
int compute_resource_release(uint32_t context);

/* A cached context takes its resources, lets waiting contexts go first, and gives the resources back. */
int compute_resource_acquire_cached(uint32_t context, uint32_t timeout_us);
int compute_resource_yield_cached(uint32_t context, uint32_t timeout_us);
int compute_resource_release_cached(uint32_t context);

/* 1 while a more urgent context waits for this one, otherwise 0. -1 without a manager. */
int compute_resource_check_release_request(uint32_t context);

/* A priority of 0 means the calling thread's. -1 without a manager. */
int compute_resource_update_priority(uint32_t context, uint32_t priority);

/* 1 for context 0. */
int crm_context_update_ceng_handle(uint32_t context, uint32_t handle);

enum { CRM_PREEMPTED = 1, CRM_RESUMED = 2 };

/* Hears that a context is about to lose its VTCM, and that it has it back or was released meanwhile. Runs
 * with the context locked, so of these calls it may make only crm_get_preempt_data on it. */
typedef int (*compute_res_preemption_callback)(uint32_t event, void* address, uint32_t size, uint32_t group);

/* The process has one. Registering answers 1 when it is taken; deregistering 1 when there is none, and 2 when
 * there is another. */
int compute_res_register_preemption_cb(compute_res_preemption_callback callback);
int compute_res_deregister_preemption_cb(compute_res_preemption_callback callback);

/* Since the context last gave its resources back, in ticks of the system counter. */
typedef struct {
  uint32_t count;
  uint32_t unwritten;
  uint64_t preempted_ticks;
  uint64_t overhead_ticks;
} crm_preempt_data;

/* 1 for a NULL output, 2 for an unknown context. */
int crm_get_preempt_data(uint32_t context, crm_preempt_data* data);

enum { CRM_LOCK_EXCLUSIVE = 0, CRM_LOCK_SHARED = 1 };

/* The older coprocessor locks, which have no critical section. */
int compute_resource_rud_lock(uint32_t context);
int compute_resource_rud_unlock(uint32_t context);
int compute_resource_rud_lock2(uint32_t context, uint32_t type);
int compute_resource_rud_unlock2(uint32_t context, uint32_t type);

/* Bracket each stretch of work with lock(mutex) and unlock(mutex). A preemption waits for the end of a
 * stretch, and the next one waits for the restore. */
typedef struct {
  vuro_pimutex_t* mutex;
  void (*lock)(vuro_pimutex_t* mutex);
  int (*unlock)(vuro_pimutex_t* mutex);
} crm_rud_section;

/* The context must hold VTCM. */
int crm_rud_lock3(uint32_t context, uint32_t type, crm_rud_section* section, uint32_t timeout_us);
int crm_rud_unlock3(uint32_t context, uint32_t type, crm_rud_section* section);

/* The same with a busy word, which the whole process shares: a preemption waits while it is 1. */
int crm_rud_lock4(uint32_t context, volatile uint32_t** busy, uint32_t timeout_us);
int crm_rud_unlock4(uint32_t context, volatile uint32_t* busy);

#ifdef __cplusplus
}
#endif
