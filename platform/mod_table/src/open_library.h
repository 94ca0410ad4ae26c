// Opening a module that is a library.
#pragma once

#include "platform/mod_table/src/open_modules.h"
#include "platform/mod_table/src/text.h"

namespace kandrel {

// The failures of a library open after which a static module may stand in.
constexpr bool is_missing_library(Status status) { return status == OBU_ELOAD || status == OBU_ENOSYMBOL; }

// A failure leaves nothing behind, and `handle` 0.
Status open_mod_table_open_dynamic(open_mod_table& table, std::string_view uri, int32_t& handle,
                                   ErrorText error);

}  // namespace kandrel
