/* What is known of a file, and making folders. */
#pragma once

#include <features.h>
#include <stdint.h>
#include <sys/types.h>

#define S_IFMT 0170000
#define S_IFDIR 0040000
#define S_IFREG 0100000
#define S_ISDIR(mode) (((mode)&S_IFMT) == S_IFDIR)
#define S_ISREG(mode) (((mode)&S_IFMT) == S_IFREG)

/* kandrel_stat of <kandrel/file_types.h>, under the names of POSIX. */
struct stat {
  uint64_t st_dev __attribute__((aligned(8)));
  uint64_t st_ino;
  mode_t st_mode;
  uint32_t st_nlink;
  uint64_t st_rdev;
  off_t st_size;
  time_t st_atime;
  time_t st_mtime;
  time_t st_ctime;
};

__BEGIN_C

int stat(const char* path, struct stat* record);
/* Fills in the size alone. */
int fstat(int fd, struct stat* record);
int mkdir(const char* path, mode_t mode);

__END_C
