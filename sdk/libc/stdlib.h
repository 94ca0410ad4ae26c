/* Allocation, conversions, sorting and the like, as in C and POSIX. A library cannot exit the process. */
#pragma once

#include <features.h>
#include <kandrel/runtime.h>
#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 2147483647

typedef struct {
  int quot, rem;
} div_t;
typedef struct {
  long quot, rem;
} ldiv_t;
typedef struct {
  long long quot, rem;
} lldiv_t;

__BEGIN_C

/* The user heap, which <kandrel/alloc.h> describes. The loader binds these names even in a library that
 * defines them itself; dlsym does not know them. */
void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* block, size_t size);
void* aligned_alloc(size_t alignment, size_t size);
void* memalign(size_t alignment, size_t size);
int posix_memalign(void** block, size_t alignment, size_t size);
void free(void* block);

/* Crashes the process, with a report. */
__attribute__((noreturn)) void abort(void);

/* `routine` runs when the calling library is unloaded. */
static inline int atexit(void (*routine)(void)) {
  extern __attribute__((visibility("hidden"))) void* __dso_handle;
  return __cxa_atexit((void (*)(void*))routine, NULL, &__dso_handle);
}

int atoi(const char* text);
long atol(const char* text);
long long atoll(const char* text);
double atof(const char* text);
long strtol(const char* text, char** end, int base);
unsigned long strtoul(const char* text, char** end, int base);
long long strtoll(const char* text, char** end, int base);
unsigned long long strtoull(const char* text, char** end, int base);
float strtof(const char* text, char** end);
double strtod(const char* text, char** end);

void qsort(void* items, size_t count, size_t size, int (*compare)(const void*, const void*));
void* bsearch(const void* key, const void* items, size_t count, size_t size,
              int (*compare)(const void*, const void*));

int abs(int value);
long labs(long value);
long long llabs(long long value);
div_t div(int dividend, int divisor);
ldiv_t ldiv(long dividend, long divisor);
lldiv_t lldiv(long long dividend, long long divisor);

/* rand has one sequence for all threads and libraries. */
int rand(void);
void srand(unsigned seed);
int rand_r(unsigned* state);

__END_C
