// The start code of a shell process.
#pragma once

namespace kandrel::host {

// Takes over the link that the application has handed down on the command line, and sets up the RTOS and the
// drivers from its launch settings. Nothing of the shell may run before it. When it fails, it has said why.
[[nodiscard]] bool start_host_layer(int argc, char** argv);

}  // namespace kandrel::host
