/* A module that imports every call of the SDK, so that it loads only if all of them bind. */
#include "sdk_headers.h"

#define SDK_CALL(name) (const void*)name,
const void* const calls_from_c[] = {
#include "sdk_calls.inc"
};

extern const void* const calls_from_cxx[];

SKEL_VERSION(every_call_skel_invoke);

/* Answers 0, or the position in the list of a call that is not bound, or not alike in both languages. */
int32_t every_call_skel_invoke(uint32_t sc, remote_arg* pra) {
  (void)sc;
  (void)pra;
  for (size_t i = 0; i < sizeof calls_from_c / sizeof *calls_from_c; ++i) {
    if (calls_from_c[i] == NULL || calls_from_c[i] != calls_from_cxx[i]) return (int)i + 1;
  }
  return 0;
}
