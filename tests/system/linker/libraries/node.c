/* A library of a dependency graph. It prints "<+NAME>" when it is initialised and "<-NAME>" when finalised.
 */

#include <dlfcn.h>
#include <vuro/console.h>

#define TEXT_OF(name) #name
#define TEXT(name) TEXT_OF(name)
#define JOINED(first, second) first##second
#define JOIN(first, second) JOINED(first, second)

__attribute__((constructor)) static void construct(void) { vuro_printf("<+%s>", TEXT(NAME)); }
__attribute__((destructor)) static void destruct(void) { vuro_printf("<-%s>", TEXT(NAME)); }

/* Every node has these. */
const int value = VALUE;
_Thread_local int own = VALUE;
static _Thread_local int counter = VALUE;

int own_address(void) { return (int)&own; }
int add_to_counter(int amount) { return counter += amount; }

/* What this library's own call of dlsym finds for "value"; 0 for nothing. */
int value_through(void* handle) {
  const int* found = dlsym(handle, "value");
  return found ? *found : 0;
}

/* Only this node has these. The first calls the second through the PLT. */
int JOIN(inner_of_, NAME)(void) { return VALUE; }
int JOIN(value_of_, NAME)(void) { return JOIN(inner_of_, NAME)(); }

#ifdef CALLS
int JOIN(value_of_, CALLS)(void);
int call_needed(void) { return JOIN(value_of_, CALLS)(); }
#endif
