// The filters that narrow runtime lines down to some files and components; <kandrel/log.h> gives the rules.
#pragma once

#include <span>
#include <string_view>

namespace kandrel {

using FilterList = std::span<std::string_view>;

// Whether runtime lines from this source path are wanted.
bool passes_log_filters(const char* path);

// Puts a list in force and returns the previous one, which no thread reads any more.
FilterList exchange_log_filters(FilterList new_filters);

}  // namespace kandrel
