// The C library's calls for files, which end in the hooks of port/file_hooks.h. They mean what they do in C,
// but errno may also hold a code of <kandrel/status.h>. The export table gives them their public names.
//
// Always name the namespace: the plain names are the build machine's. What takes an open stream is safe under
// either name, so `std::fread`, `std::fprintf`, `std::fclose` and the like serve a stream of libc::fopen.
#pragma once

#include <kandrel/file_types.h>

#include <cstdarg>
#include <cstdio>

namespace kandrel::libc {

int open(const char* path, int flags, ...);
int close(int fd);
int read(int fd, void* buffer, size_t length);
int write(int fd, const void* buffer, size_t length);
long lseek(int fd, long offset, int whence);
int ftruncate(int fd, long length);
int fcntl(int fd, int command, int argument);

int stat(const char* path, kandrel_stat* record);
int fstat(int fd, kandrel_stat* record);
int statvfs(const char* path, void* record);
int remove(const char* path);
int unlink(const char* path);
int rename(const char* old_path, const char* new_path);

int mkdir(const char* path, unsigned mode);
int rmdir(const char* path);
kandrel_dir* opendir(const char* path);
kandrel_dirent* readdir(kandrel_dir* folder);
int closedir(kandrel_dir* folder);

FILE* fopen(const char* path, const char* mode);
FILE* fdopen(int fd, const char* mode);
int fileno(FILE* stream);

// The variables `stdin`, `stdout` and `stderr`. The second is written by lines, and the third at once.
extern FILE* standard_input;
extern FILE* standard_output;
extern FILE* standard_error;

[[gnu::format(printf, 1, 2)]] int printf(const char* format, ...);
[[gnu::format(printf, 1, 0)]] int vprintf(const char* format, va_list arguments);
int puts(const char* text);
int putchar(int character);
int getchar();
void perror(const char* prefix);

// For the end of the process: writes an unfinished line out, unless a thread is in the middle of it.
void flush_standard_output();

}  // namespace kandrel::libc
