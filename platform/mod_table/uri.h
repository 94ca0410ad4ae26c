// Module URIs: "file://" library "?" entry symbol, and options such as "&_modver=1.0". Any thread may call.
#pragma once

#include <string_view>

#include "platform/base/status.h"

namespace kandrel {

// Views into the parsed text; empty for what it does not have.
struct uri_parts {
  std::string_view file;
  std::string_view sym;
  std::string_view ver;    // the option "_modver"
  std::string_view hprio;  // the option "_hpriority"
};

// A text that does not begin with "file://" is a plain module name: it has no parts, and is no error. Keys
// and the version match as leading parts, so "_m=1" passes for "_modver=1.0". Answers OBU_EMALFORMED or
// OBU_EMODVER with `out` filled as far as parsing got. The text needs no terminator.
Status parse_uri(const char* uri, int urilen, uri_parts* out);

}  // namespace kandrel
