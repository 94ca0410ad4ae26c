/* Faults while the loader's lock is held, with a frame pointer that leads nowhere. */

__attribute__((constructor)) static void lose_frame(void) {
  __asm__ volatile("mov $0x40, %ebp; movl $1, 0x10");
}
