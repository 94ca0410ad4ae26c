/* File descriptors and sleeping, as in POSIX. */
#pragma once

#include <features.h>
#include <sys/types.h>

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

__BEGIN_C

ssize_t read(int fd, void* buffer, size_t length);
/* All of one write to descriptor 1 or 2 reaches the console. The log gets it as one line, which with its
 * prefix is cut at 255 characters. */
ssize_t write(int fd, const void* buffer, size_t length);
off_t lseek(int fd, off_t offset, int whence);
int ftruncate(int fd, off_t length);
int close(int fd);

int unlink(const char* path);
int rmdir(const char* path);

unsigned sleep(unsigned seconds);
int usleep(unsigned microseconds);

__END_C
