// Where the shell lies. A project that uses an installed Kandrel compiles this file anew, with the paths
// there.

#include "host/apps/process.h"

namespace kandrel::apps {

Program Program::built() { return built(KANDREL_SHELL_EXECUTABLE); }

Program Program::built(std::string executable) { return {std::move(executable), {KANDREL_EMULATOR_WORDS}}; }

}  // namespace kandrel::apps
