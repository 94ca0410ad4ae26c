// Where the shell starts.
#pragma once

namespace kandrel {

// The shell's `main`. The start code calls it once, on the main thread, when the drivers exist.
int shell_main();

}  // namespace kandrel
