/* The methods of the module "files", which uses files through the C library. */
#pragma once

enum FilesMethod {
  /* Each answers 0, or the line of files.cpp whose expectation has failed. */
  kFilesWriteLarge = 2, /* "big.bin": 5 MB, in which word n is n */
  kFilesReadLarge,
  kFilesList, /* a path in; out, its names with a "/" after each */
  kFilesUseStreams,
  kFilesUseReadOnlyStream, /* "oemconfig.so" holds "0123456789" */
  kFilesPrint,
};
