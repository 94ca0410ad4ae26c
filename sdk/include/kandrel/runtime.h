/* The calls that compilers and the start-up object emit; a library's own code has no need of them. `library`
 * is the address of the calling library's `__dso_handle`.
 *
 * The shell also has every form of `operator new` and `operator delete`, on the user heap. There are no
 * exceptions: a `new` that cannot answer null crashes the process when the heap has nothing left. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Destructors of static objects. __cxa_finalize runs those of one library, the latest first. */
int __cxa_atexit(void (*destructor)(void*), void* object, void* library);
void __cxa_finalize(void* library);

/* Destructors of thread-local objects. The library stays in memory, even past its last dlclose, until they
 * have run. */
int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* library);
int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* library);
void __dl_cxa_refcount(const void* library, int delta);

/* The first use of a function's static object. */
int __cxa_guard_acquire(long long* guard);
void __cxa_guard_release(long long* guard);
void __cxa_guard_abort(long long* guard);

/* Each logs and crashes the process. */
void __cxa_pure_virtual(void);
void __cxa_deleted_virtual(void);

/* The calling thread's copy of a thread-local variable, given its module's number and its offset. */
void* __tls_get_addr(const uint32_t index[2]);
__attribute__((regparm(1))) void* ___tls_get_addr(const uint32_t index[2]);

#ifdef __cplusplus
}
#endif
