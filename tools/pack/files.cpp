#include "tools/pack/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace kandrel::pack {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOrdinary = 0666;

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

[[noreturn]] void fail(const char* action, const fs::path& path) {
  throw Error(std::string("cannot ") + action + " " + path.string() + ": " + std::strerror(errno));
}

// A private folder beside the destination, hence on its file system. It vanishes with whatever is left in it.
class Workspace {
 public:
  explicit Workspace(const fs::path& destination) : destination_(destination) {
    std::string name = destination.string() + ".XXXXXX";
    if (mkdtemp(name.data()) == nullptr) fail("write", destination_);
    folder_ = name;
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  [[nodiscard]] fs::path draft() const { return folder_ / "draft"; }

  void write(const fs::path& path, ByteView contents, mode_t mode) const {
    const File file(fdopen(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode), "wb"), fclose);
    if (!file) fail("write", destination_);
    if (!contents.empty() && fwrite(contents.data(), contents.size(), 1, file.get()) != 1)
      fail("write", destination_);
    if (fflush(file.get()) != 0) fail("write", destination_);
  }

  void publish() const {
    if (rename(draft().c_str(), destination_.c_str()) != 0) fail("write", destination_);
  }

 private:
  fs::path destination_;
  fs::path folder_;
};

}  // namespace

Bytes read_file(const fs::path& path) {
  const File file(fopen(path.c_str(), "rb"), fclose);
  if (!file) fail("read", path);
  Bytes contents;
  std::array<uint8_t, 65536> chunk{};
  while (const size_t size = fread(chunk.data(), 1, chunk.size(), file.get()))
    append(contents, {chunk.data(), size});
  if (ferror(file.get()) != 0) fail("read", path);
  return contents;
}

void write_file(const fs::path& path, ByteView contents) {
  // Renaming over a device such as /dev/null would replace the device.
  if (fs::exists(path) && !fs::is_regular_file(path)) throw Error(path.string() + " is not a regular file");
  const Workspace workspace(path);
  workspace.write(workspace.draft(), contents, kOrdinary);
  workspace.publish();
}

void write_folder(const fs::path& path, std::span<const FolderEntry> entries) {
  const Workspace workspace(path.has_filename() ? path : path.parent_path());
  fs::create_directory(workspace.draft());
  for (const FolderEntry& entry : entries) {
    workspace.write(workspace.draft() / entry.name, entry.contents, entry.secret ? kOwnerOnly : kOrdinary);
  }
  workspace.publish();
}

}  // namespace kandrel::pack
