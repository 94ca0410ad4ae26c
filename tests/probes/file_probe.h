/* The probe "file_probe", which calls the file hooks and the stubs of apps_std, as no library can. */
#pragma once

enum FileProbeMethod {
  /* These call one hook, and then have two outputs: its answer and errno. */
  kFilesOpen,   /* a name, flags */
  kFilesClose,  /* a descriptor */
  kFilesRead,   /* a descriptor, an output buffer */
  kFilesWrite,  /* a descriptor, an input buffer */
  kFilesSeek,   /* a descriptor, a position */
  kFilesLength, /* a descriptor */
  kFilesSize,   /* a path; answers the size from sys_stat */
  kFilesMkdir,  /* a path */
  kFilesRename, /* two paths */
  kFilesRemove, /* a path */

  /* Between them, every stub that the hooks do not use. They answer 0, or the line that has failed. */
  kFilesUseStreamStubs,
  kFilesUseEnvironmentStubs,
  kFilesUseFdStubs, /* "lib/a.so" holds "library", and "empty" nothing */
};
