// The client of the application's service for files, folders and environment variables.
//
// Each call is a reverse call, which any thread but the listener's may make. It answers 0, the application's
// errno value or the failure of the reverse call, and writes its outputs only on success.
#pragma once

#include <kandrel/remote.h>

#include "platform/base/status.h"
#include "port/apps/apps_std.h"  // IWYU pragma: export

namespace kandrel {

// Streams, as in C.
Status apps_std_fopen(const char* name, const char* mode, apps_std_file* file);
Status apps_std_freopen(apps_std_file file, const char* name, const char* mode, apps_std_file* reopened);
Status apps_std_fflush(apps_std_file file);
Status apps_std_fclose(apps_std_file file);
Status apps_std_fread(apps_std_file file, void* buf, uint32_t capacity, int32_t* bytesRead, int32_t* bEOF);
Status apps_std_fwrite(apps_std_file file, const void* buf, uint32_t length, int32_t* bytesWritten,
                       int32_t* bEOF);
Status apps_std_fgets(apps_std_file file, void* buf, uint32_t capacity, int32_t* bEOF);
Status apps_std_fgetpos(apps_std_file file, void* pos, uint32_t capacity, int32_t* posLenReq);
Status apps_std_fsetpos(apps_std_file file, const void* pos, uint32_t length);
Status apps_std_ftell(apps_std_file file, int32_t* pos);
Status apps_std_fseek(apps_std_file file, int32_t offset, apps_std_whence whence);
Status apps_std_flen(apps_std_file file, uint64_t* len);
Status apps_std_ftrunc(apps_std_file file, int32_t offset);
Status apps_std_rewind(apps_std_file file);
Status apps_std_feof(apps_std_file file, int32_t* bEOF);
Status apps_std_ferror(apps_std_file file, int32_t* err);
Status apps_std_clearerr(apps_std_file file);
Status apps_std_fsync(apps_std_file file);
Status apps_std_fdopen_decrypt(apps_std_file file, apps_std_file* decrypted);
Status apps_std_print_string(const char* str);

// The environment.
Status apps_std_getenv(const char* name, char* val, uint32_t capacity, int32_t* valLenReq);
Status apps_std_setenv(const char* name, const char* val, int32_t override);
Status apps_std_unsetenv(const char* name);

// A search path is the variable `envvarname`, split at `delim`. More than 254 `paths` answer OBU_EREFUSED.
Status apps_std_fopen_with_env(const char* envvarname, const char* delim, const char* name, const char* mode,
                               apps_std_file* file);
Status apps_std_get_search_paths_with_env(const char* envvarname, const char* delim, const remote_buf* paths,
                                          uint32_t count, int32_t* numPaths, uint16_t* maxPathLen);

// Names and folders.
Status apps_std_fileExists(const char* path, uint8_t* exists);
Status apps_std_stat(const char* name, apps_std_stat_record* record);
Status apps_std_fremove(const char* name);
Status apps_std_frename(const char* oldname, const char* newname);
Status apps_std_mkdir(const char* name, int32_t mode);
Status apps_std_rmdir(const char* name);
Status apps_std_opendir(const char* name, apps_std_dir* dir);
Status apps_std_closedir(const apps_std_dir* dir);
Status apps_std_readdir(const apps_std_dir* dir, apps_std_dirent* entry, int32_t* bEOF);

// A whole file as a buffer of `len` bytes, which ZEB_mmap_get finds under `fd` until that is closed.
Status apps_std_fopen_fd(const char* name, const char* mode, int32_t* fd, int32_t* len);
Status apps_std_fopen_with_env_fd(const char* envvarname, const char* delim, const char* name,
                                  const char* mode, int32_t* fd, int32_t* len);
Status apps_std_fclose_fd(int32_t fd);

}  // namespace kandrel
