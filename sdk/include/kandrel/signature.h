/* What a hosted library may ask about signature verification. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stores 1 when the device trusts the maker's test root, and otherwise 0. Answers 0. */
int SigVerify_HaveTestRoot(uint8_t* have);

#ifdef __cplusplus
}
#endif
