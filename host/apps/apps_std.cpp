#include "host/apps/apps_std.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "host/apps/services.h"
#include "host/link/handle_table.h"
#include "port/apps/apps_std.h"

namespace kandrel::apps {
namespace {

using link::checked;
using link::ConfinedFolder;
using link::Descriptor;
using link::throw_errno;
using Text = const std::string&;
using Handle = apps_std_file;

// Makes the loader read the file through the C library instead.
constexpr int kCannotBeMapped = ENOTDIR;

int flags_for(Text mode) {
  const bool update = mode.find('+') != std::string::npos;
  const int writing = O_CREAT | (update ? O_RDWR : O_WRONLY);
  if (mode.starts_with('r')) return update ? O_RDWR : O_RDONLY;
  if (mode.starts_with('w')) return writing | O_TRUNC;
  if (mode.starts_with('a')) return writing | O_APPEND;
  throw_errno(EINVAL);
}

int32_t narrowed(int64_t value) {
  if (value > INT32_MAX) throw_errno(EOVERFLOW);
  return static_cast<int32_t>(value);
}

// An open file with the two marks of a C stream. It has no buffer, so the folder always shows what the shell
// has written.
struct File {
  int fd() const { return descriptor.number(); }
  int64_t length() const { return link::status_of(fd()).st_size; }
  int64_t position() const { return checked(lseek(fd(), 0, SEEK_CUR), "cannot tell"); }

  void seek(int64_t offset, int whence) {
    checked(lseek(fd(), offset, whence), "cannot seek");
    at_end = false;
  }

  // Goes on until the buffer is done or a step moves nothing. A failure throws only when nothing has moved.
  template <typename Step, typename Byte>
  int32_t move(Step step, std::span<Byte> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t moved = TEMP_FAILURE_RETRY(step(fd(), &buffer[done], buffer.size() - done));
      if (moved < 0) error = errno;
      if (moved < 0 && done == 0) throw_errno(error);
      at_end = moved == 0;
      if (moved <= 0) break;
      done += moved;
    }
    return narrowed(static_cast<int64_t>(done));
  }

  Descriptor descriptor;
  bool at_end = false;
  int error = 0;
};

// Used on the listener thread alone. Its failures are thrown as errno values.
class AppsStd {
 public:
  AppsStd(const LaunchSettings& settings, PagePool& pool, Memory& memory)
      : root_(settings.file_root), environment_(settings.environment), pool_(pool), memory_(memory) {}

  void open(Text name, Text mode, Handle& file) {
    file = files_.add([&] { return File{root_.open_file(name, flags_for(mode))}; });
  }

  void open_along(Text variable, Text separator, Text name, Text mode, Handle& file) {
    file = files_.add([&] { return File{search(variable, separator, name, flags_for(mode))}; });
  }

  // As in C, the old file is closed even when the new one cannot be opened.
  void reopen(Handle file, Text name, Text mode, Handle& reopened) {
    close(file);
    open(name, mode, reopened);
  }

  // Files are stored in the clear here, so this is a second handle on the same file.
  void open_decrypted(Handle file, Handle& decrypted) {
    const int fd = files_.at(file).fd();
    decrypted =
        files_.add([&] { return File{Descriptor(checked(fcntl(fd, F_DUPFD_CLOEXEC, 0), "cannot open"))}; });
  }

  void close(Handle file) { files_.take(file); }
  void flush(Handle file) { files_.at(file); }
  void sync(Handle file) { checked(fsync(files_.at(file).fd()), "cannot sync"); }
  void truncate(Handle file, int32_t length) {
    checked(ftruncate(files_.at(file).fd(), length), "cannot truncate");
  }

  void read(Handle file, std::span<uint8_t> buffer, int32_t& moved, int32_t& at_end) {
    moved = files_.at(file).move(::read, buffer);
    end_mark(file, at_end);
  }

  void write(Handle file, std::span<const uint8_t> buffer, int32_t& moved, int32_t& at_end) {
    moved = files_.at(file).move(::write, buffer);
    end_mark(file, at_end);
  }

  void read_line(Handle handle, std::span<char> buffer, int32_t& at_end) {
    if (buffer.empty()) throw_errno(EINVAL);
    File& file = files_.at(handle);
    const auto got = buffer.first(file.move(::read, buffer.first(buffer.size() - 1)));
    if (const auto newline = std::find(got.begin(), got.end(), '\n'); newline != got.end()) {
      file.seek(newline + 1 - got.end(), SEEK_CUR);
      std::fill(newline + 1, got.end(), '\0');
    }
    end_mark(handle, at_end);
  }

  void seek(Handle file, int32_t offset, apps_std_whence whence) {
    constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence > apps_std_whence::kEnd) throw_errno(EINVAL);
    files_.at(file).seek(offset, kOrigins[static_cast<size_t>(whence)]);
  }

  void rewind(Handle file) {
    files_.at(file).seek(0, SEEK_SET);
    clear_marks(file);
  }

  void get_position(Handle file, std::span<uint8_t> token, int32_t& needed) {
    const int64_t position = files_.at(file).position();
    needed = sizeof position;
    if (token.size() >= sizeof position) std::memcpy(token.data(), &position, sizeof position);
  }

  void set_position(Handle file, std::span<const uint8_t> token) {
    int64_t position = 0;
    if (token.size() < sizeof position) throw_errno(EINVAL);
    std::memcpy(&position, token.data(), sizeof position);
    files_.at(file).seek(position, SEEK_SET);
  }

  void tell(Handle file, int32_t& position) { position = narrowed(files_.at(file).position()); }
  void length(Handle file, uint64_t& bytes) { bytes = files_.at(file).length(); }
  void end_mark(Handle file, int32_t& at_end) { at_end = files_.at(file).at_end ? 1 : 0; }
  void error_mark(Handle file, int32_t& error) { error = files_.at(file).error; }

  void clear_marks(Handle file) {
    files_.at(file).at_end = false;
    files_.at(file).error = 0;
  }

  void get_variable(Text name, std::span<char> value, int32_t& needed) {
    const auto found = environment_.find(name);
    if (found == environment_.end()) throw_errno(ENOENT);
    copy_text(value, found->second);
    needed = narrowed(std::ssize(found->second) + 1);
  }

  void set_variable(Text name, Text value, int32_t replace) {
    if (name.empty()) throw_errno(EINVAL);
    if (replace != 0 || !environment_.contains(name)) environment_[name] = value;
  }

  void unset_variable(Text name) { environment_.erase(name); }

  // `longest` counts the NUL.
  void list_search_path(Text variable, Text separator, const OutputTexts& texts, int32_t& count,
                        uint16_t& longest) {
    for (Text folder : search_path(variable, separator)) {
      if (count < std::ssize(texts)) copy_text(texts[count], folder);
      ++count;
      longest = std::clamp<size_t>(folder.size() + 1, longest, UINT16_MAX);
    }
  }

  void exists(Text path, uint8_t& found) {
    found = if_present([&] { return root_.status(path); }) ? 1 : 0;
  }

  void status(Text name, apps_std_stat_record& record) {
    const auto found = root_.status(name);
    record = {sizeof record,
              found.st_dev,
              found.st_ino,
              found.st_mode,
              static_cast<uint32_t>(found.st_nlink),
              found.st_rdev,
              static_cast<uint64_t>(found.st_size),
              found.st_atim.tv_sec,
              found.st_atim.tv_nsec,
              found.st_mtim.tv_sec,
              found.st_mtim.tv_nsec,
              found.st_ctim.tv_sec,
              found.st_ctim.tv_nsec};
  }

  // As in C, an empty folder too.
  void remove(Text name) {
    const auto place = entry(name);
    if (unlinkat(place.folder.number(), place.name.c_str(), 0) == 0) return;
    if (errno != EISDIR) throw_errno(errno);
    remove_folder(name);
  }

  void rename(Text old_name, Text new_name) {
    const auto from = entry(old_name);
    const auto to = entry(new_name);
    checked(renameat(from.folder.number(), from.name.c_str(), to.folder.number(), to.name.c_str()),
            "cannot rename");
  }

  void make_folder(Text name, int32_t mode) {
    const auto place = entry(name);
    checked(mkdirat(place.folder.number(), place.name.c_str(), mode & ACCESSPERMS), "cannot make a folder");
  }

  void remove_folder(Text name) {
    const auto place = entry(name);
    checked(unlinkat(place.folder.number(), place.name.c_str(), AT_REMOVEDIR), "cannot remove a folder");
  }

  void open_folder(Text name, apps_std_dir& folder) {
    folder.handle = folders_.add([&] {
      Descriptor opened = root_.open_folder(name);
      Listing listing(fdopendir(opened.number()));
      if (!listing) throw_errno(errno);
      opened.release();
      return listing;
    });
  }

  void close_folder(apps_std_dir folder) { folders_.take(folder.handle); }

  void read_folder(apps_std_dir folder, apps_std_dirent& next, int32_t& at_end) {
    const dirent* found = readdir(folders_.at(folder.handle).get());
    at_end = found == nullptr ? 1 : 0;
    if (found == nullptr) return;
    next.inode = static_cast<uint32_t>(found->d_ino);
    std::string_view(found->d_name).copy(next.name, sizeof next.name);
  }

  void open_fd(Text name, Text mode, int32_t& fd, int32_t& length) {
    fd = share({root_.open_file(name, reading_flags(mode))}, length);
  }

  void open_fd_along(Text variable, Text separator, Text name, Text mode, int32_t& fd, int32_t& length) {
    fd = share({search(variable, separator, name, reading_flags(mode))}, length);
  }

  void close_fd(int32_t fd) {
    if (!shared_.contains(fd)) throw_errno(EBADF);
    memory_.close_fd(fd).check();
    shared_.erase(fd);
  }

 private:
  struct CloseListing {
    void operator()(DIR* listing) const { closedir(listing); }
  };
  using Listing = std::unique_ptr<DIR, CloseListing>;

  // Empty when a part of the path does not exist.
  template <typename Action>
  static std::optional<std::invoke_result_t<Action>> if_present(Action action) {
    try {
      return action();
    } catch (const std::system_error& error) {
      if (error.code().value() != ENOENT && error.code().value() != ENOTDIR) throw;
      return std::nullopt;
    }
  }

  // What the shell writes into a shared copy would never reach the file.
  static int reading_flags(Text mode) {
    if (flags_for(mode) != O_RDONLY) throw_errno(EINVAL);
    return O_RDONLY;
  }

  ConfinedFolder::Place entry(Text name) const { return root_.locate(name, ConfinedFolder::LastLink::kKeep); }

  std::vector<std::string> search_path(Text variable, Text separator) const {
    std::vector<std::string> folders;
    const auto found = environment_.find(variable);
    if (found == environment_.end()) return folders;
    Text list = found->second;
    for (size_t start = 0; start < list.size();) {
      const size_t end = std::min(list.find_first_of(separator, start), list.size());
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return folders;
  }

  Descriptor search(Text variable, Text separator, Text name, int flags) const {
    std::vector<std::string> paths;
    if (!name.starts_with('/')) paths = search_path(variable, separator);
    for (std::string& path : paths) path += "/" + name;
    paths.push_back(name);
    for (const int attempt : std::set{flags & ~O_CREAT, flags}) {
      for (Text path : paths) {
        if (auto file = if_present([&] { return root_.open_file(path, attempt); })) return std::move(*file);
      }
    }
    throw_errno(ENOENT);
  }

  // Copies the file into a buffer, and answers the fd under which the shell has mapped that.
  int32_t share(File file, int32_t& length) {
    length = narrowed(file.length());
    const auto buffer = length != 0 ? pool_.allocate(length) : std::nullopt;
    if (!buffer) throw_errno(kCannotBeMapped);
    length = file.move(::read, buffer->as());
    const int fd = memory_.open_fd(*buffer);
    if (!memory_.map(fd).result.ok()) {
      memory_.close_fd(fd);
      throw_errno(kCannotBeMapped);
    }
    shared_.insert(fd);
    return fd;
  }

  ConfinedFolder root_;
  std::map<std::string, std::string> environment_;
  link::HandleTable<File> files_;
  link::HandleTable<Listing> folders_;
  PagePool& pool_;
  Memory& memory_;
  std::set<int32_t> shared_;
};

void print(Text text) { std::fputs(text.c_str(), stdout); }

}  // namespace

Service make_apps_std(const LaunchSettings& settings, PagePool& pool, Memory& memory) {
  if (!settings.file_root.empty() && !std::filesystem::is_directory(settings.file_root))
    throw Error(OBU_EFILEOPEN, settings.file_root + " is not a folder");
  using enum AppsStdMethod;
  const auto by = [files = std::make_shared<AppsStd>(settings, pool, memory)](auto function) {
    return member(files, function);
  };
  return {
      {kFopen, by(&AppsStd::open)},
      {kFreopen, by(&AppsStd::reopen)},
      {kFflush, by(&AppsStd::flush)},
      {kFclose, by(&AppsStd::close)},
      {kFread, by(&AppsStd::read)},
      {kFwrite, by(&AppsStd::write)},
      {kFgetpos, by(&AppsStd::get_position)},
      {kFsetpos, by(&AppsStd::set_position)},
      {kFtell, by(&AppsStd::tell)},
      {kFseek, by(&AppsStd::seek)},
      {kFlen, by(&AppsStd::length)},
      {kRewind, by(&AppsStd::rewind)},
      {kFeof, by(&AppsStd::end_mark)},
      {kFerror, by(&AppsStd::error_mark)},
      {kClearerr, by(&AppsStd::clear_marks)},
      {kPrintString, print},
      {kGetenv, by(&AppsStd::get_variable)},
      {kSetenv, by(&AppsStd::set_variable)},
      {kUnsetenv, by(&AppsStd::unset_variable)},
      {kFopenWithEnv, by(&AppsStd::open_along)},
      {kFgets, by(&AppsStd::read_line)},
      {kGetSearchPathsWithEnv, by(&AppsStd::list_search_path)},
      {kFileExists, by(&AppsStd::exists)},
      {kFsync, by(&AppsStd::sync)},
      {kFremove, by(&AppsStd::remove)},
      {kFdopenDecrypt, by(&AppsStd::open_decrypted)},
      {kOpendir, by(&AppsStd::open_folder)},
      {kClosedir, by(&AppsStd::close_folder)},
      {kReaddir, by(&AppsStd::read_folder)},
      {kMkdir, by(&AppsStd::make_folder)},
      {kRmdir, by(&AppsStd::remove_folder)},
      {kStat, by(&AppsStd::status)},
      {kFtrunc, by(&AppsStd::truncate)},
      {kFrename, by(&AppsStd::rename)},
      {kFopenFd, by(&AppsStd::open_fd)},
      {kFcloseFd, by(&AppsStd::close_fd)},
      {kFopenWithEnvFd, by(&AppsStd::open_fd_along)},
  };
}

}  // namespace kandrel::apps
