/* Calls through the PLT: of a function that nothing defines, and of others that take their arguments in every
 * possible way. */

#include <stdlib.h>

#include "../../../libraries/check.h"

typedef int Vector __attribute__((vector_size(16)));

int f(void);
int call_undefined(void) { return f(); }

extern int absent __attribute__((weak));

int on_stack(int first, double second, long long third) {
  return first == 1 && second == 2.5 && third == 3LL << 32;
}
__attribute__((regparm(3))) int in_registers(int eax, int edx, int ecx) { return eax * 100 + edx * 10 + ecx; }
int in_vectors(Vector first, Vector second, Vector third) {
  return first[3] * 100 + second[2] * 10 + third[1];
}

int pass_arguments(void) {
  for (int round = 0; round < 2; ++round) {
    CHECK(on_stack(1, 2.5, 3LL << 32));
    CHECK(in_registers(4, 5, 6) == 456);
    CHECK(in_vectors((Vector){0, 0, 0, 7}, (Vector){0, 0, 8, 0}, (Vector){0, 9, 0, 0}) == 789);
  }
  CHECK(&absent == NULL);
  return 0;
}

/* Nobody gets to use this one, not even its own library. */
void* malloc(size_t size) {
  (void)size;
  return NULL;
}

int allocate(int size) {
  void* (*volatile allocator)(size_t) = malloc;
  return malloc((size_t)size) != NULL && allocator((size_t)size) != NULL;
}

__attribute__((noipa)) static void innermost(int address) {
  volatile int local = address;
  *(volatile int*)local = 1;
}
void middle(int address) { innermost(address); }
void outermost(int address) { middle(address); }

/* A `ret` instruction among the data. */
int returns_at_once = 0xC3;
