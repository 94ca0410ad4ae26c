// There are no locales. This is what the compiler's <string> needs nevertheless.
#pragma once

namespace std {
using __c_locale = int*;
}  // namespace std
