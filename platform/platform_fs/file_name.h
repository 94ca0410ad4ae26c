// What the open hook makes of a name: a plain file name, or "file://NAME?env=VARIABLE&delim=SEPARATOR".
#pragma once

#include <string_view>

#include "port/apps/apps_std.h"

namespace kandrel {

inline constexpr std::string_view kFileScheme = "file://";

struct FileName {
  const char* file = nullptr;
  const char* variable = kLibraryPathVariable;  // holds the search path
  const char* separator = kLibraryPathSeparator;
};

// Cuts what follows the scheme into pieces, in place. `file` stays null when the URI names none.
FileName split_file_uri(char* rest);

}  // namespace kandrel
