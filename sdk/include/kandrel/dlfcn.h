/* Loading other libraries, and finding symbols and addresses in them.
 *
 * Any thread may call. Initialisers and finalisers run under the loader's lock, so they must not call dlopen,
 * dlopenbuf, dlsym or dlclose. */
#pragma once

#include <kandrel/dl_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Verifies, links and initialises a library and those that it needs; NULL on failure. `name` is a file name,
 * or a path that begins with "/" or "./". A library that is loaded already answers the same handle again. */
void* dlopen(const char* name, int mode);

/* As dlopen, for a whole library file in memory. */
void* dlopenbuf(const char* name, const char* buffer, int length, int mode);

/* Undoes one dlopen; the last one finalises the library. Answers 0, or -1 for a handle that is not open. */
int dlclose(void* handle);

/* The address of a symbol, or NULL. A library's handle searches that library alone, not those that it needs.
 * A thread-local variable answers the calling thread's copy. */
void* dlsym(void* handle, const char* name);

/* Answers 1 and describes the address, or 0 when it lies neither in a library nor in the shell. */
int dladdr(const void* address, Dl_info* info);

/* Stores the answer to an RTLD_DI_ request. Answers 0 or -1. */
int dlinfo(void* handle, int request, void* out);

/* The first error since the latest dlopen began, on any thread, or "unknown error". Reading does not reset
 * it. */
char* dlerror(void);

#ifdef __cplusplus
}
#endif
