/* Opening files of the application. */
#pragma once

#include <features.h>
#include <kandrel/file_types.h>

#define O_RDONLY KANDREL_O_RDONLY
#define O_WRONLY KANDREL_O_WRONLY
#define O_RDWR KANDREL_O_RDWR
#define O_ACCMODE KANDREL_O_ACCMODE
#define O_CREAT KANDREL_O_CREAT /* empties the file too, when it is opened for writing */
#define O_TRUNC KANDREL_O_TRUNC
#define O_APPEND KANDREL_O_APPEND
#define O_BINARY KANDREL_O_BINARY

__BEGIN_C

/* The application looks for the file along OLMI_LIBRARY_PATH, or for "file://NAME?env=VARIABLE&delim=:" along
 * that variable. A file to be read that it does not have may still be among the device's own. A third
 * argument is ignored. */
int open(const char* path, int flags, ...);

/* Knows no command, and always answers -1. */
int fcntl(int fd, int command, int argument);

__END_C
