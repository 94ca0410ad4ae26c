/* The smallest library that shows whether its initialiser ran. */

static int value;

__attribute__((constructor)) static void initialise(void) { value = 42; }

int answer(void) { return value; }
