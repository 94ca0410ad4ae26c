/* Votes when another library calls it. */

#include <kandrel/power.h>

int value_of_helper(void) {
  const power_request_record request = {.type = ZEB_POWER_RUD, .payload = {1}};
  return ZEB_power_set((void*)0x1234, &request);
}
