/* Comparing strings without regard to case, as in POSIX. */
#pragma once

#include <features.h>
#include <stddef.h>

__BEGIN_C
int strcasecmp(const char* one, const char* other);
int strncasecmp(const char* one, const char* other, size_t limit);
__END_C
