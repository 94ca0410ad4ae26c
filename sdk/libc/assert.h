/* A failed assertion is logged, and crashes the process. As in C, each inclusion looks at NDEBUG afresh. */

#include <features.h>

__BEGIN_C
__attribute__((noreturn)) void __assert_failed(const char* condition, const char* file, int line);
__END_C

#undef assert
#ifdef NDEBUG
#define assert(...) ((void)0)
#else
#define assert(...) ((__VA_ARGS__) ? (void)0 : __assert_failed(#__VA_ARGS__, __FILE__, __LINE__))
#endif

#if !defined(__cplusplus) && !defined(static_assert)
#define static_assert _Static_assert
#endif
