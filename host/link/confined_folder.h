// A folder that no path can leave, by ".." or by a link. A path that begins with "/" starts at the folder
// too.
//
// Each step of a path is opened from the one before without following a link, so renaming things meanwhile
// cannot lead it astray. Failures throw std::system_error, with EACCES for a path that would leave.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "host/link/descriptor.h"

namespace kandrel::link {

[[noreturn]] inline void throw_errno(int error) { throw std::system_error(error, std::generic_category()); }

class ConfinedFolder {
 public:
  // A name in an open folder, for the `at` calls. It need not exist.
  struct Place {
    Descriptor folder;
    std::string name;
  };

  enum class LastLink { kFollow, kKeep };

  // With an empty `root`, nothing exists.
  explicit ConfinedFolder(const std::string& root);

  Place locate(std::string_view path, LastLink last_link) const;

  // Only a regular file: anything else could block its reader.
  Descriptor open_file(std::string_view path, int flags) const;
  Descriptor open_folder(std::string_view path) const;
  struct stat64 status(std::string_view path) const;

 private:
  Descriptor open(std::string_view path, int flags) const;

  std::string root_;  // without links, and with a "/" at its end
};

struct stat64 status_of(int fd);

}  // namespace kandrel::link
