#include "host/apps/result.h"

#include <sstream>

namespace kandrel::apps {

std::string Result::text() const {
  std::ostringstream stream;
  stream << std::showbase << std::hex << static_cast<uint32_t>(code_);
  return stream.str();
}

void Result::check(std::string_view what) const {
  if (!ok()) throw Error(*this, std::string(what) + " failed with " + text());
}

std::ostream& operator<<(std::ostream& stream, Result result) { return stream << result.text(); }

}  // namespace kandrel::apps
