// Descriptors 0, 1 and 2.
#pragma once

namespace kandrel {

// Writes to the console, and answers how many bytes it did not take. The beginning of what goes to
// descriptors 1 and 2 is also a line of the log.
int write_standard_stream(int fd, const void* buffer, int length);

}  // namespace kandrel
