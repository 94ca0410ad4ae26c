// What hosted libraries get from the host layer. Each source lists the rows of its own calls.
#pragma once

#include "port/exports.h"

namespace kandrel::host {

std::span<const port::Export> vuro_exports();
std::span<const port::Export> posix_thread_exports();
std::span<const port::Export> posix_sync_exports();
std::span<const port::Export> standard_exports();
std::span<const port::Export> file_exports();
std::span<const port::Export> math_exports();
std::span<const port::Export> runtime_exports();

}  // namespace kandrel::host
