/*
 * Resolves a path below a root folder one name at a time, keeping a descriptor open for each
 * folder on the way down. Link targets are read as text and put in front of the remaining path, so
 * below the root the system is not asked to follow a link. locate() does this walk and yields the
 * last folder and a name in it; open() then opens that name, and the public methods build on
 * open() with their own flags and checks.
 */
#include "host/link/confined_folder.h"

#include <fcntl.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <vector>

namespace kandrel::link {
namespace {

constexpr int kMostLinks = 40;
// O_NOFOLLOW covers the moment between link_target() and the open: a name replaced by a link
// meanwhile is not followed.
constexpr int kAlways = O_CLOEXEC | O_NOFOLLOW | O_LARGEFILE;
constexpr mode_t kNewFileMode = 0666;

Descriptor enter(int folder, const std::string& name) {
  return Descriptor(
      checked(openat(folder, name.c_str(), O_PATH | O_DIRECTORY | kAlways), "cannot enter a folder"));
}

std::optional<std::string> link_target(int folder, const std::string& name) {
  char target[PATH_MAX];
  const ssize_t length = readlinkat(folder, name.c_str(), target, sizeof target);
  if (length < 0) return std::nullopt;
  // readlinkat() adds no NUL, so the length has to be given.
  return std::string(target, length);
}

// Removes the first name of a path, and the slashes around it.
std::string take_name(std::string& path) {
  path.erase(0, path.find_first_not_of('/'));
  std::string name = path.substr(0, path.find('/'));
  // "a//b/c" gives "a" and leaves "b/c". "a/" leaves nothing, so its "a" counts as the last name.
  path.erase(0, path.find_first_not_of('/', name.size()));
  return name;
}

void refuse_unusable(std::string_view path) {
  if (path.empty()) throw_errno(ENOENT);
  if (path.size() >= PATH_MAX) throw_errno(ENAMETOOLONG);
  // The system would stop reading at a NUL, and so see a ".." that the walk does not.
  if (path.find('\0') != std::string_view::npos) throw_errno(EINVAL);
}

// Puts a link's target in front of the rest of the path. An absolute target must lie inside `root`, and
// restarts the walk there.
void splice_link(const std::string& root, const std::string& target, std::string& rest,
                 std::vector<Descriptor>& trail) {
  rest.insert(0, target + "/");
  if (!rest.starts_with('/')) return;
  // `root` ends in "/", so "/srv/box/" does not match "/srv/boxes/f". The slash added above lets a
  // target of just "/srv/box" match.
  if (!rest.starts_with(root)) throw_errno(EACCES);
  rest.erase(0, root.size());
  // Keeps the root alone. A relative target goes on from the folder that holds the link.
  trail.resize(1);
}

}  // namespace

ConfinedFolder::ConfinedFolder(const std::string& root) {
  if (!root.empty()) root_ = std::filesystem::canonical(root) / "";
}

ConfinedFolder::Place ConfinedFolder::locate(std::string_view path, LastLink last_link) const {
  if (root_.empty()) throw_errno(ENOENT);
  refuse_unusable(path);
  std::vector<Descriptor> trail;
  trail.push_back(enter(AT_FDCWD, root_));
  std::string rest(path);
  for (int links = 0; !rest.empty();) {
    const std::string name = take_name(rest);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Goes back to the folder the walk came through, without asking the system for "..". Popping
      // the root itself means leaving.
      trail.pop_back();
      if (trail.empty()) throw_errno(EACCES);
      continue;
    }

    const bool follow = !rest.empty() || last_link == LastLink::kFollow;
    if (const auto target = follow ? link_target(trail.back().number(), name) : std::nullopt) {
      // The 41st link fails, which ends a link that points to itself.
      if (++links > kMostLinks) throw_errno(ELOOP);
      splice_link(root_, *target, rest, trail);
    } else if (rest.empty()) {
      return {std::move(trail.back()), name};
    } else {
      trail.push_back(enter(trail.back().number(), name));
    }
  }
  // The path ended at a folder already entered, as "/" or "a/.." does.
  return {std::move(trail.back()), "."};
}

Descriptor ConfinedFolder::open(std::string_view path, int flags) const {
  const Place place = locate(path, LastLink::kFollow);
  const int fd = openat(place.folder.number(), place.name.c_str(), flags | kAlways, kNewFileMode);
  return Descriptor(checked(fd, "cannot open"));
}

Descriptor ConfinedFolder::open_file(std::string_view path, int flags) const {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The type is then checked on the
  // open descriptor, so a rename cannot change the answer.
  Descriptor file = open(path, flags | O_NONBLOCK | O_NOCTTY);
  const mode_t mode = status_of(file.number()).st_mode;
  if (!S_ISREG(mode)) throw_errno(S_ISDIR(mode) ? EISDIR : EACCES);
  return file;
}

Descriptor ConfinedFolder::open_folder(std::string_view path) const {
  return open(path, O_RDONLY | O_DIRECTORY);
}

struct stat64 ConfinedFolder::status(std::string_view path) const {
  // The temporary descriptor lives until the end of the full expression, and so through the call.
  return status_of(open(path, O_PATH).number());
}

struct stat64 status_of(int fd) {
  struct stat64 status {};
  checked(fstat64(fd, &status), "cannot read a file's status");
  return status;
}

}  // namespace kandrel::link
