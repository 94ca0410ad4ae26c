#include "tests/probes/file_probe.h"

#include <kandrel/mmap.h>
#include <kandrel/skeleton_table.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/apps_std/apps_std.h"
#include "port/file_hooks.h"
#include "tests/libraries/check.h"

// The export behind a library's errno.
extern "C" int* __errno_address();

namespace kandrel {
namespace {

using namespace std::string_view_literals;
using namespace skel;

template <auto kHook, typename... Arguments>
struct WithErrno {
  static int32_t call(Arguments... arguments, int32_t* answer, int32_t* error) {
    *__errno_address() = 0;
    *answer = kHook(arguments...);
    *error = *__errno_address();
    return 0;
  }
};

template <typename Hook, typename... Params>
constexpr Method hook = method<Hook::call, Params..., Out<int32_t>, Out<int32_t>>;

int size_of(const char* path) {
  kandrel_stat record{};
  return sys_stat(path, &record) == 0 ? static_cast<int>(record.size) : -1;
}

int make_folder(const char* path) { return sys_mkdir(path, 0700); }

int32_t use_stream_stubs() {
  apps_std_file file = 0;
  apps_std_file twin = 0;
  int32_t count = 0;
  int32_t at_end = 0;
  uint8_t exists = 9;
  uint8_t position[8];
  char line[16];
  CHECK(apps_std_fileExists("lines", &exists) == 0 && exists == 0);
  CHECK(apps_std_fopen("lines", "w", &file) == 0 && file == 3);
  CHECK(apps_std_fwrite(file, "one\ntwo", 7, &count, &at_end) == 0 && count == 7);
  CHECK(apps_std_fflush(file) == 0 && apps_std_fsync(file) == 0);
  CHECK(apps_std_fileExists("lines", &exists) == 0 && exists == 1);

  CHECK(apps_std_fread(file, line, 1, &count, &at_end) == EBADF && count == 7);
  CHECK(apps_std_ferror(file, &count) == 0 && count == EBADF);
  CHECK(apps_std_clearerr(file) == 0 && apps_std_ferror(file, &count) == 0 && count == 0);

  CHECK(apps_std_freopen(file, "lines", "r", &file) == 0);
  CHECK(apps_std_fgets(file, line, sizeof line, &at_end) == 0 && line == "one\n"sv && at_end == 0);
  CHECK(apps_std_fgetpos(file, position, sizeof position, &count) == 0 && count == 8);
  CHECK(apps_std_fgets(file, line, sizeof line, &at_end) == 0 && line == "two"sv);
  CHECK(apps_std_feof(file, &at_end) == 0 && at_end == 1);
  CHECK(apps_std_fsetpos(file, position, sizeof position) == 0 && apps_std_ftell(file, &count) == 0 &&
        count == 4);
  CHECK(apps_std_fseek(file, -1, apps_std_whence::kEnd) == 0 && apps_std_ftell(file, &count) == 0 &&
        count == 6);
  CHECK(apps_std_rewind(file) == 0 && apps_std_fdopen_decrypt(file, &twin) == 0 &&
        apps_std_fclose(file) == 0);
  CHECK(apps_std_fgets(twin, line, 3, &at_end) == 0 && line == "on"sv && apps_std_fclose(twin) == 0);
  CHECK(apps_std_print_string("") == 0 && apps_std_print_string(nullptr) == OBU_EBADARG);
  return 0;
}

int32_t use_environment_stubs() {
  char value[8];
  int32_t count = 0;
  CHECK(apps_std_getenv("PATH", value, sizeof value, &count) == ENOENT);
  CHECK(apps_std_setenv("P", "a:bcdef::g", 0) == 0 && apps_std_setenv("P", "kept out", 0) == 0);
  CHECK(apps_std_getenv("P", value, sizeof value, &count) == 0 && value == "a:bcdef"sv && count == 11);

  char second[4];
  uint16_t longest = 0;
  const remote_buf paths[255] = {{value, sizeof value}, {second, sizeof second}};
  const auto list_paths = [&](uint32_t offered) {
    return apps_std_get_search_paths_with_env("P", ":", paths, offered, &count, &longest);
  };
  CHECK(list_paths(2) == 0 && count == 3 && longest == 6 && value == "a"sv && second == "bcd"sv);
  CHECK(list_paths(254) == 0 && list_paths(255) == OBU_EREFUSED);
  CHECK(apps_std_unsetenv("P") == 0 && list_paths(0) == 0 && count == 0);
  return 0;
}

int32_t use_fd_stubs() {
  int32_t fd = 0;
  int32_t length = 0;
  void* address = nullptr;
  CHECK(apps_std_fopen_with_env_fd("OLMI_LIBRARY_PATH", ";", "a.so", "r", &fd, &length) == 0 && length == 7);
  CHECK(ZEB_mmap_get(fd, &address, nullptr) == 0 && std::memcmp(address, "library", 7) == 0);
  CHECK(apps_std_fclose_fd(fd) == OBU_EMAPREFS);
  CHECK(ZEB_mmap_put(fd) == 0 && apps_std_fclose_fd(fd) == 0 && apps_std_fclose_fd(fd) == EBADF);
  CHECK(apps_std_fopen_fd("lib/a.so", "r", &fd, &length) == 0 && apps_std_fclose_fd(fd) == 0);
  CHECK(apps_std_fopen_fd("a.so", "r", &fd, &length) == ENOENT);
  CHECK(apps_std_fopen_fd("lib/a.so", "w", &fd, &length) == EINVAL);
  CHECK(apps_std_fopen_fd("empty", "r", &fd, &length) == 20);
  return 0;
}

using Text = const char*;
using Int = In<int32_t>;

constexpr Method kMethods[] = {
    hook<WithErrno<sys_open, Text, int>, InString, Int>,
    hook<WithErrno<sys_close, int>, Int>,
    hook<WithErrno<sys_read, int, char*, int>, Int, OutSequence<char>>,
    hook<WithErrno<sys_write, int, Text, int>, Int, InSequence<char>>,
    hook<WithErrno<sys_seek, int, int>, Int, Int>,
    hook<WithErrno<sys_flen, int>, Int>,
    hook<WithErrno<size_of, Text>, InString>,
    hook<WithErrno<make_folder, Text>, InString>,
    hook<WithErrno<sys_rename, Text, Text>, InString, InString>,
    hook<WithErrno<sys_remove, Text>, InString>,
    method<use_stream_stubs>,
    method<use_environment_stubs>,
    method<use_fd_stubs>,
};

}  // namespace
}  // namespace kandrel

SKEL_VERSION(file_probe_skel_invoke);

extern "C" int32_t file_probe_skel_invoke(uint32_t sc, remote_arg* pra) {
  return kandrel::skel::dispatch(kandrel::kMethods, 0, sc, pra);
}
