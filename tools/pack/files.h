// Reading and writing whole files. Output appears complete or not at all: it is prepared under a temporary
// name beside its destination and then renamed.
#pragma once

#include <filesystem>

#include "tools/pack/bytes.h"

namespace kandrel::pack {

Bytes read_file(const std::filesystem::path& path);

// Creates or replaces a regular file.
void write_file(const std::filesystem::path& path, ByteView contents);

struct FolderEntry {
  std::string name;
  Bytes contents;
  bool secret = false;  // readable by the owner only, from the moment it exists
};

// Creates a folder with these files. Refuses to replace one that holds anything.
void write_folder(const std::filesystem::path& path, std::span<const FolderEntry> entries);

}  // namespace kandrel::pack
