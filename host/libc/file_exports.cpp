// The files and streams of hosted libraries.
#include "host/libc/export_groups.h"
#include "port/files.h"

namespace kandrel::host {

#define OURS(function) EXPORT_AS(#function, libc::function)

std::span<const port::Export> file_exports() {
  static const port::Export rows[] = {
      OURS(open),
      OURS(close),
      OURS(read),
      OURS(write),
      OURS(lseek),
      OURS(ftruncate),
      OURS(fcntl),
      OURS(stat),
      OURS(fstat),
      OURS(remove),
      OURS(unlink),
      OURS(rename),
      OURS(mkdir),
      OURS(rmdir),
      OURS(opendir),
      OURS(readdir),
      OURS(closedir),
      OURS(fopen),
      OURS(fdopen),
      OURS(fileno),
      OURS(printf),
      OURS(vprintf),
      OURS(puts),
      OURS(putchar),
      OURS(getchar),
      OURS(perror),
      EXPORT_AS("stdin", libc::standard_input),
      EXPORT_AS("stdout", libc::standard_output),
      EXPORT_AS("stderr", libc::standard_error),

      // What takes an open stream is the host's own.
      EXPORT(fclose),
      EXPORT(fflush),
      EXPORT(setvbuf),
      EXPORT(setbuf),
      EXPORT(fread),
      EXPORT(fgetc),
      EXPORT(getc),
      EXPORT(ungetc),
      EXPORT(fgets),
      EXPORT(fwrite),
      EXPORT(fputc),
      EXPORT(putc),
      EXPORT(fputs),
      EXPORT(fseek),
      EXPORT(ftell),
      EXPORT(rewind),
      EXPORT(feof),
      EXPORT(ferror),
      EXPORT(clearerr),
      EXPORT(fprintf),
      EXPORT(vfprintf),
      EXPORT(fscanf),
      EXPORT(vfscanf),
  };
  return rows;
}

}  // namespace kandrel::host
