// Copying, comparing and searching runs of bytes. Sizes are signed: 0 or less means no bytes at
// all, never a huge count. A byte is matched by its unsigned value, so a `c` outside 0-255 is
// never found. Reentrant.
#pragma once

#include <kandrel/memscpy.h>

namespace kandrel {

// memscpy and memsmove with signed sizes. A negative size copies nothing and answers -1.
int std_memscpy(void* dst, int dst_size, const void* src, int src_size);
int std_memsmove(void* dst, int dst_size, const void* src, int src_size);

// Both return `dst`.
void* std_memmove(void* dst, const void* src, int size);
void* std_memset(void* dst, int c, int size);

// The difference of the first two bytes that differ, or 0.
int std_memcmp(const void* a, const void* b, int size);

// The first `c`. When there is none, std_memchr answers null and std_memchrend the end.
const char* std_memchr(const void* bytes, int c, int size);
const char* std_memchrend(const void* bytes, int c, int size);

// The last `c`. When there is none, std_memrchr answers null and std_memrchrbegin the start.
const char* std_memrchr(const void* bytes, int c, int size);
const char* std_memrchrbegin(const void* bytes, int c, int size);

// The first byte that is one of the characters of `set`, or the end.
const char* std_memchrsend(const void* bytes, const char* set, int size);

// The first occurrence of `text` that lies wholly within the bytes, or null.
const char* std_memstr(const void* bytes, const char* text, int size);

}  // namespace kandrel
