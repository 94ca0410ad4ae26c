// The hooks through which the C library reaches files. The shell supplies them, in platform/platform_fs.
//
// Any thread but the listener's may call. A failure answers -1 or null and sets errno, unless said otherwise.
#pragma once

#include <kandrel/file_types.h>

#include <cstddef>

static_assert(offsetof(kandrel_stat, size) == 32 && sizeof(kandrel_stat) == 48);
static_assert(sizeof(kandrel_dirent) == 260);

extern "C" {

int sys_open(const char* name, int flags);
int sys_close(int fd);  // a failure may answer its code

// These answer how many bytes were NOT moved.
int sys_read(int fd, void* buffer, int length);
int sys_write(int fd, const void* buffer, int length);

int sys_seek(int fd, int position);  // from the start; any answer from 0 up is a success
int sys_ftrunc(int fd, int length);
int sys_flen(int fd);
int sys_ftell(int fd);
int sys_fcntl(int fd, int command, int argument);  // always fails

// A failure of these may leave errno alone.
int sys_fstat(int fd, kandrel_stat* record);
int sys_stat(const char* path, kandrel_stat* record);
int sys_statvfs(const char* path, void* record);
void* sys_opendir(const char* path);
kandrel_dirent* sys_readdir(void* folder, kandrel_dirent* entry);  // null at the end too
int sys_closedir(void* folder);                                    // after a failure it stays open

// A failure answers its code and leaves errno alone, except in a system process.
int sys_mkdir(const char* path, int mode);
int sys_remove(const char* path);
int sys_rename(const char* old_path, const char* new_path);
int sys_rmdir(const char* path);
}
