#include "platform/platform_fs/file_name.h"

#include "platform/std/strings.h"

namespace kandrel {
namespace {

// Terminates the text at the cursor's first separator, and moves the cursor behind that.
const char* take_piece(char*& cursor) {
  const char* piece = cursor;
  cursor += std_strcspn(cursor, "?&");
  if (*cursor != '\0') *cursor++ = '\0';
  return piece;
}

const char* value_of(const char* option) {
  const char* equals = std_strchr(option, '=');
  return equals != nullptr ? equals + 1 : "";
}

}  // namespace

FileName split_file_uri(char* rest) {
  FileName name;
  if (const char* file = take_piece(rest); *file != '\0') name.file = file;
  while (*rest != '\0') {
    const char* option = take_piece(rest);
    if (std_strbegins(option, "env") != nullptr) name.variable = value_of(option);
    if (std_strbegins(option, "delim") != nullptr) name.separator = value_of(option);
  }
  return name;
}

}  // namespace kandrel
