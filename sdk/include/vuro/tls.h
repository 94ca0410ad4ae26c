// Vuro thread-local keys: one pointer for each thread under each key.
#pragma once

#include <vuro/types.h>

// A key; never 0.
typedef int vuro_tls_key_t;

// Makes a key whose value is NULL on every thread. `destructor` (may be NULL) gets each non-NULL
// value when its thread ends. Answers VURO_ENOMEM when no key is left.
VURO_API int vuro_tls_create_key(vuro_tls_key_t* key, void (*destructor)(void*));

// Forgets the key and its values without calling the destructor. VURO_EINVALID: no such key.
VURO_API int vuro_tls_delete_key(vuro_tls_key_t key);

// Answers VURO_OK, or VURO_EINVALID when there is no such key.
VURO_API int vuro_tls_set_specific(vuro_tls_key_t key, const void* value);

// Answers the calling thread's value; NULL when it has none or there is no such key.
VURO_API void* vuro_tls_get_specific(vuro_tls_key_t key);
