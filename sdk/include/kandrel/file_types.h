/* The flags and records of the DSP's C library for files. They are not those of the build machine. */
#pragma once

#include <stdint.h>

enum {
  KANDREL_O_RDONLY = 0,
  KANDREL_O_WRONLY = 1,
  KANDREL_O_RDWR = 2,
  KANDREL_O_ACCMODE = 3,
  KANDREL_O_CREAT = 0x40, /* empties the file too, when it is opened for writing */
  KANDREL_O_TRUNC = 0x200,
  KANDREL_O_APPEND = 0x400,
  KANDREL_O_BINARY = 0x8000
};

/* 48 bytes. Times are in seconds. */
typedef struct kandrel_stat {
  uint64_t device __attribute__((aligned(8)));
  uint64_t inode;
  uint32_t mode;
  uint32_t links;
  uint64_t special_device;
  uint32_t size;
  uint32_t accessed;
  uint32_t modified;
  uint32_t changed;
} kandrel_stat;

/* 260 bytes. */
typedef struct kandrel_dirent {
  uint32_t inode;
  char name[256];
} kandrel_dirent;

/* An open folder. */
typedef struct kandrel_dir kandrel_dir;
