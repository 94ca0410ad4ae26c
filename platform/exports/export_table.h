// The shell's own calls that hosted libraries can bind to. With those of port/exports.h they make the symbol
// table of the shell's record in the runtime linker. No name is listed twice.
#pragma once

#include "port/exports.h"

namespace kandrel {

std::span<const port::ExportGroup> shell_exports();

}  // namespace kandrel
