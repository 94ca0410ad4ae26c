/* The start-up object, which kandrel_add_module links into every library. The loader runs only DT_INIT and
 * DT_FINI, so these two run the constructors and destructors that the compiler has listed. */

#define HIDDEN __attribute__((visibility("hidden")))

typedef void (*routine)(void);

extern HIDDEN const routine __init_array_start[], __init_array_end[];
extern HIDDEN const routine __fini_array_start[], __fini_array_end[];

void __cxa_finalize(void* library);

/* Its address stands for this library when a destructor is registered. */
HIDDEN void* __dso_handle = &__dso_handle;

HIDDEN void _init(void) {
  for (const routine* next = __init_array_start; next != __init_array_end; ++next) (*next)();
}

HIDDEN void _fini(void) {
  __cxa_finalize(&__dso_handle);
  for (const routine* last = __fini_array_end; last != __fini_array_start; --last) last[-1]();
}
