// The application's service for files, folders and environment variables. A method fails with an errno value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kandrel {

inline constexpr char kAppsStdName[] = "apps_std";

// The variable that lists the folders in which files are looked for, and what separates them.
inline constexpr char kLibraryPathVariable[] = "OLMI_LIBRARY_PATH";
inline constexpr char kLibraryPathSeparator[] = ";";

enum class AppsStdMethod : uint32_t {
  kFopen,
  kFreopen,
  kFflush,
  kFclose,
  kFread,
  kFwrite,
  kFgetpos,
  kFsetpos,
  kFtell,
  kFseek,
  kFlen,
  kRewind,
  kFeof,
  kFerror,
  kClearerr,
  kPrintString,
  kGetenv,
  kSetenv,
  kUnsetenv,
  kFopenWithEnv,
  kFgets,
  kGetSearchPathsWithEnv,
  kFileExists,
  kFsync,
  kFremove,
  kFdopenDecrypt,
  kOpendir,
  kClosedir,
  kReaddir,
  kMkdir,
  kRmdir,
  kStat,
  kFtrunc,
  kFrename,
  kFopenFd,
  kFcloseFd,
  kFopenWithEnvFd,
};

using apps_std_file = int32_t;

enum class apps_std_whence : uint32_t { kStart, kCurrent, kEnd };

struct apps_std_dir {
  alignas(8) uint64_t handle;
};

struct apps_std_dirent {
  uint32_t inode;
  char name[255];  // terminated only if the application says so
  char padding;
};
static_assert(offsetof(apps_std_dirent, padding) == 259 && sizeof(apps_std_dirent) == 260);

struct apps_std_stat_record {
  alignas(8) uint64_t tsz;  // the size of this record
  uint64_t dev;
  uint64_t ino;
  uint32_t mode;
  uint32_t nlink;
  uint64_t rdev;
  uint64_t size;
  int64_t atime, atimensec;
  int64_t mtime, mtimensec;
  int64_t ctime, ctimensec;
};
static_assert(offsetof(apps_std_stat_record, size) == 40 && sizeof(apps_std_stat_record) == 96);

}  // namespace kandrel
