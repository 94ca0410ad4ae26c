#include "host/libc/export_groups.h"

namespace kandrel {

std::span<const port::ExportGroup> port::host_exports() {
  using namespace host;
  static constexpr ExportGroup groups[] = {vuro_exports,     posix_thread_exports, posix_sync_exports,
                                           standard_exports, file_exports,         math_exports,
                                           runtime_exports};
  return groups;
}

}  // namespace kandrel
