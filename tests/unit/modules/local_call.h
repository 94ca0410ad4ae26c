// A remote call as a skeleton gets it, made up of byte strings.
#pragma once

#include <kandrel/remote.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kandrel::test {

// The bytes of the values, without padding.
std::string packed(auto... values) {
  return (std::string() + ... + std::string(reinterpret_cast<const char*>(&values), sizeof(values)));
}

inline std::string unwritten(size_t size) { return std::string(size, '#'); }

// Each buffer stands at an odd address and at the very end of its block, for the sanitizers to watch.
class LocalCall {
 public:
  LocalCall(uint32_t scalars, const std::vector<std::string>& buffers,
            const std::vector<uint64_t>& handles = {})
      : sc(scalars) {
    for (const std::string& bytes : buffers) {
      std::vector<char>& block = blocks_.emplace_back(bytes.size() + 1);
      std::copy(bytes.begin(), bytes.end(), block.begin() + 1);
      arguments_.push_back({.buf = {bytes.empty() ? nullptr : &block[1], bytes.size()}});
    }
    for (const uint64_t handle : handles) arguments_.push_back({.h64 = handle});
  }

  remote_arg* pra() { return arguments_.data(); }
  std::string buffer(size_t index) const { return {blocks_.at(index).begin() + 1, blocks_.at(index).end()}; }

  const uint32_t sc;

 private:
  std::vector<std::vector<char>> blocks_;
  std::vector<remote_arg> arguments_;
};

}  // namespace kandrel::test
