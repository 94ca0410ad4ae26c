// The same calls from C++, where a header that forgot its C linkage imports a name that nobody has.
#include "sdk_headers.h"

#define SDK_CALL(name) reinterpret_cast<const void*>(name),
extern "C" const void* const calls_from_cxx[] = {
#include "sdk_calls.inc"
};
