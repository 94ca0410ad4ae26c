#include "platform/apps_std/apps_std.h"

#include "platform/listener/stub.h"

namespace kandrel {
namespace {

using enum AppsStdMethod;
using namespace stub;

constexpr uint8_t kRoutines[] = {0,  1, 2,  2,  3, 4,  5, 6,  7,  8,  9,  2,  7,  7,  2,  10, 11, 12, 10,
                                 13, 5, 14, 15, 2, 10, 7, 16, 17, 18, 19, 10, 20, 21, 22, 23, 24, 25};
static_assert(std::size(kRoutines) == static_cast<size_t>(kFopenWithEnvFd) + 1);

constexpr Interface<AppsStdMethod> apps_std(kAppsStdName, kRoutines);

}  // namespace

Status apps_std_fopen(const char* name, const char* mode, apps_std_file* file) {
  return apps_std.call(kFopen, {text(name), text(mode), out(file)});
}

Status apps_std_freopen(apps_std_file file, const char* name, const char* mode, apps_std_file* reopened) {
  return apps_std.call(kFreopen, {in(file), text(name), text(mode), out(reopened)});
}

Status apps_std_fflush(apps_std_file file) { return apps_std.call(kFflush, {in(file)}); }

Status apps_std_fclose(apps_std_file file) { return apps_std.call(kFclose, {in(file)}); }

Status apps_std_fread(apps_std_file file, void* buf, uint32_t capacity, int32_t* bytesRead, int32_t* bEOF) {
  return apps_std.call(kFread, {in(file), out_bytes(buf, capacity), out(bytesRead), out(bEOF)});
}

Status apps_std_fwrite(apps_std_file file, const void* buf, uint32_t length, int32_t* bytesWritten,
                       int32_t* bEOF) {
  return apps_std.call(kFwrite, {in(file), in_bytes(buf, length), out(bytesWritten), out(bEOF)});
}

Status apps_std_fgets(apps_std_file file, void* buf, uint32_t capacity, int32_t* bEOF) {
  return apps_std.call(kFgets, {in(file), out_bytes(buf, capacity), out(bEOF)});
}

Status apps_std_fgetpos(apps_std_file file, void* pos, uint32_t capacity, int32_t* posLenReq) {
  return apps_std.call(kFgetpos, {in(file), out_bytes(pos, capacity), out(posLenReq)});
}

Status apps_std_fsetpos(apps_std_file file, const void* pos, uint32_t length) {
  return apps_std.call(kFsetpos, {in(file), in_bytes(pos, length)});
}

Status apps_std_ftell(apps_std_file file, int32_t* pos) {
  return apps_std.call(kFtell, {in(file), out(pos)});
}

Status apps_std_fseek(apps_std_file file, int32_t offset, apps_std_whence whence) {
  return apps_std.call(kFseek, {in(file), in(offset), in(whence)});
}

Status apps_std_flen(apps_std_file file, uint64_t* len) { return apps_std.call(kFlen, {in(file), out(len)}); }

Status apps_std_ftrunc(apps_std_file file, int32_t offset) {
  return apps_std.call(kFtrunc, {in(file), in(offset)});
}

Status apps_std_rewind(apps_std_file file) { return apps_std.call(kRewind, {in(file)}); }

Status apps_std_feof(apps_std_file file, int32_t* bEOF) {
  return apps_std.call(kFeof, {in(file), out(bEOF)});
}

Status apps_std_ferror(apps_std_file file, int32_t* err) {
  return apps_std.call(kFerror, {in(file), out(err)});
}

Status apps_std_clearerr(apps_std_file file) { return apps_std.call(kClearerr, {in(file)}); }

Status apps_std_fsync(apps_std_file file) { return apps_std.call(kFsync, {in(file)}); }

Status apps_std_fdopen_decrypt(apps_std_file file, apps_std_file* decrypted) {
  return apps_std.call(kFdopenDecrypt, {in(file), out(decrypted)});
}

Status apps_std_print_string(const char* str) { return apps_std.call(kPrintString, {text(str)}); }

Status apps_std_getenv(const char* name, char* val, uint32_t capacity, int32_t* valLenReq) {
  return apps_std.call(kGetenv, {text(name), out_text(val, capacity), out(valLenReq)});
}

Status apps_std_setenv(const char* name, const char* val, int32_t override) {
  return apps_std.call(kSetenv, {text(name), text(val), in(override)});
}

Status apps_std_unsetenv(const char* name) { return apps_std.call(kUnsetenv, {text(name)}); }

Status apps_std_fopen_with_env(const char* envvarname, const char* delim, const char* name, const char* mode,
                               apps_std_file* file) {
  return apps_std.call(kFopenWithEnv, {text(envvarname), text(delim), text(name), text(mode), out(file)});
}

Status apps_std_get_search_paths_with_env(const char* envvarname, const char* delim, const remote_buf* paths,
                                          uint32_t count, int32_t* numPaths, uint16_t* maxPathLen) {
  return apps_std.call(kGetSearchPathsWithEnv, {text(envvarname), text(delim), out_texts(paths, count),
                                                out(numPaths), out(maxPathLen)});
}

Status apps_std_fileExists(const char* path, uint8_t* exists) {
  return apps_std.call(kFileExists, {text(path), out(exists)});
}

Status apps_std_stat(const char* name, apps_std_stat_record* record) {
  return apps_std.call(kStat, {text(name), out(record)});
}

Status apps_std_fremove(const char* name) { return apps_std.call(kFremove, {text(name)}); }

Status apps_std_frename(const char* oldname, const char* newname) {
  return apps_std.call(kFrename, {text(oldname), text(newname)});
}

Status apps_std_mkdir(const char* name, int32_t mode) {
  return apps_std.call(kMkdir, {text(name), in(mode)});
}

Status apps_std_rmdir(const char* name) { return apps_std.call(kRmdir, {text(name)}); }

Status apps_std_opendir(const char* name, apps_std_dir* dir) {
  return apps_std.call(kOpendir, {text(name), out(dir)});
}

Status apps_std_closedir(const apps_std_dir* dir) { return apps_std.call(kClosedir, {in(*dir)}); }

Status apps_std_readdir(const apps_std_dir* dir, apps_std_dirent* entry, int32_t* bEOF) {
  return apps_std.call(kReaddir, {in(*dir), out(entry), out(bEOF)});
}

Status apps_std_fopen_fd(const char* name, const char* mode, int32_t* fd, int32_t* len) {
  return apps_std.call(kFopenFd, {text(name), text(mode), out(fd), out(len)});
}

Status apps_std_fopen_with_env_fd(const char* envvarname, const char* delim, const char* name,
                                  const char* mode, int32_t* fd, int32_t* len) {
  return apps_std.call(kFopenWithEnvFd,
                       {text(envvarname), text(delim), text(name), text(mode), out(fd), out(len)});
}

Status apps_std_fclose_fd(int32_t fd) { return apps_std.call(kFcloseFd, {in(fd)}); }

}  // namespace kandrel
