/* Listing a folder of the application, as in POSIX. */
#pragma once

#include <features.h>
#include <kandrel/file_types.h>

typedef kandrel_dir DIR;

/* kandrel_dirent, under the names of POSIX. */
struct dirent {
  uint32_t d_ino;
  char d_name[256];
};

__BEGIN_C

DIR* opendir(const char* path);
struct dirent* readdir(DIR* folder);
int closedir(DIR* folder);

__END_C
