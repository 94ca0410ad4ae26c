/* Asks for a name that no library may have. */

extern int mmap(void) __attribute__((weak));

int try_mapping(void) { return mmap(); }
