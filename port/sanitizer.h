// Lets the shell's own heaps tell AddressSanitizer which of their bytes may be used. In every other
// build these calls compile to nothing.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KANDREL_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KANDREL_ADDRESS_SANITIZER
#endif
#endif

#ifdef KANDREL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

// Marks a function whose own loads and stores may touch poisoned memory. Those of the functions that
// it calls, memcpy and memset included, are still checked.
#define MAY_TOUCH_POISON __attribute__((no_sanitize_address))

namespace kandrel::port {

#ifdef KANDREL_ADDRESS_SANITIZER

// Makes every access to the range a report. Exact when the range ends on a multiple of 8.
inline void poison(const void* start, size_t size) { __asan_poison_memory_region(start, size); }

// Allows access to the range again. Exact when the range starts on a multiple of 8.
inline void unpoison(const void* start, size_t size) { __asan_unpoison_memory_region(start, size); }

inline bool is_poisoned(const void* byte) { return __asan_address_is_poisoned(byte) != 0; }

#else

inline void poison(const void* /*start*/, size_t /*size*/) {}
inline void unpoison(const void* /*start*/, size_t /*size*/) {}

#endif

}  // namespace kandrel::port
