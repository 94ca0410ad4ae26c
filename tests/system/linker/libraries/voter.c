/* Votes from its initialiser, and never releases the vote. */

#include <kandrel/power.h>

__attribute__((constructor)) static void vote(void) {
  const power_request_record request = {.type = ZEB_POWER_RUD, .payload = {1}};
  ZEB_power_set((void*)0x1234, &request);
}
