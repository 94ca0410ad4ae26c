// split_file_uri stays inside its text, and leaves no separator in a piece.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform_fs/file_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(size + 1);
  std::copy_n(data, size, text.begin());
  const kandrel::FileName name = kandrel::split_file_uri(text.data());
  for (const char* piece : {name.file, name.variable, name.separator}) {
    if (piece != nullptr && std::strpbrk(piece, "?&") != nullptr) std::abort();
  }
  return 0;
}
