/* An ordinary library with BALLAST bytes of zeros, for island memory and for preloading. */

#include <string.h>

char ballast[BALLAST];
static __thread int seven = 7;
static int started;

__attribute__((constructor)) static void start(void) { started = 100; }

/* 107 and the length of the text that it finds, which is 0 after a load. */
int visit(int letter) {
  const int found = (int)strlen(ballast);
  ballast[found] = (char)letter;
  return started + seven++ + found;
}
