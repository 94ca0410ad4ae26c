/* Process-local storage: objects named by a type and a key, which live until the process ends.
 *
 * Type and key are any two words; the address of one of your own functions makes a unique type. Any thread
 * may call. `out` may be NULL, and is left alone on failure. Every call answers OBU_ENOTFOUND before the
 * store has started and once its teardown has begun. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gets the zeroed object. A result other than 0 refuses it, and is passed on to the caller. May be NULL. */
typedef int (*ZEB_pls_constructor)(void* ctx, void* data);

/* Runs at teardown, newest object first, unless its library has been unloaded by then. May be NULL. */
typedef void (*ZEB_pls_destructor)(void* data);

/* Creates an object of `size` bytes, which hides any older one of the same name. OBU_ENOMEM: no memory. */
int ZEB_pls_add(uintptr_t type, uintptr_t key, uint32_t size, ZEB_pls_constructor constructor, void* ctx,
                ZEB_pls_destructor destructor, void** out);

/* Finds the object, or creates it. Threads that race all get the same one: each may construct its own, and
 * those that lose destroy it again before they return. OBU_ERPCHEAP: no memory. */
int ZEB_pls_add_lookup(uintptr_t type, uintptr_t key, uint32_t size, ZEB_pls_constructor constructor,
                       void* ctx, ZEB_pls_destructor destructor, void** out);

/* Finds the newest object of that name. OBU_ENOTFOUND when there is none. */
int ZEB_pls_lookup(uintptr_t type, uintptr_t key, void** out);

/* The older name of ZEB_pls_add_lookup. */
int olmi_pls_add_lookup(uintptr_t type, uintptr_t key, uint32_t size, ZEB_pls_constructor constructor,
                        void* ctx, ZEB_pls_destructor destructor, void** out);

#ifdef __cplusplus
}
#endif
