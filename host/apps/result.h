// How the application library reports failure: a remote call answers a Result, and whatever has a value to
// give throws an Error instead.
#pragma once

#include <kandrel/status.h>

#include <concepts>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kandrel::apps {

// 0, or a code of <kandrel/status.h>, or whatever the module has answered.
class Result {
 public:
  constexpr Result(int32_t code = OBU_SUCCESS) : code_(code) {}

  constexpr int32_t code() const { return code_; }
  constexpr bool ok() const { return code_ == OBU_SUCCESS; }
  std::string text() const;  // "0x8000040e"

  // Throws an Error that says `what` has failed, unless the result is 0.
  void check(std::string_view what = "the call") const;

  bool operator==(const Result&) const = default;
  constexpr bool operator==(std::integral auto code) const { return code_ == static_cast<int32_t>(code); }

 private:
  int32_t code_;
};

std::ostream& operator<<(std::ostream& stream, Result result);

class Error : public std::runtime_error {
 public:
  Error(Result result, const std::string& what) : std::runtime_error(what), result_(result) {}

  Result result() const { return result_; }

 private:
  Result result_;
};

}  // namespace kandrel::apps
