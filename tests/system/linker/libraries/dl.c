#include "dl.h"

#include <dlfcn.h>
#include <kandrel/skeleton.h>
#include <string.h>

/* Makes the method answer 0 once the expression has been evaluated. */
#define RUN(...) SKEL_CALL(sc, pra, params, ((void)(__VA_ARGS__), 0))

static int32_t open_library(uint32_t sc, remote_arg* pra) {
  const char* name;
  const char* file;
  uint32_t length;
  int mode;
  void* handle;
  const skel_param params[] = {SKEL_IN_STRING(name), SKEL_IN(mode), SKEL_IN_SEQUENCE(file, length),
                               SKEL_OUT(handle)};
  return RUN(handle = length != 0 ? dlopenbuf(name, file, (int)length, mode) : dlopen(name, mode));
}

static int32_t close_library(uint32_t sc, remote_arg* pra) {
  void* handle;
  int answer;
  const skel_param params[] = {SKEL_IN(handle), SKEL_OUT(answer)};
  return RUN(answer = dlclose(handle));
}

static int32_t find_symbol(uint32_t sc, remote_arg* pra) {
  void* handle;
  const char* name;
  void* address;
  const skel_param params[] = {SKEL_IN(handle), SKEL_IN_STRING(name), SKEL_OUT(address)};
  return RUN(address = dlsym(handle, name));
}

static int32_t tell_error(uint32_t sc, remote_arg* pra) {
  char* text;
  uint32_t capacity;
  const skel_param params[] = {SKEL_OUT_SEQUENCE(text, capacity)};
  return RUN(strncpy(text, dlerror(), capacity));
}

static int32_t call(uint32_t sc, remote_arg* pra) {
  int (*function)(int);
  int argument;
  int answer;
  const skel_param params[] = {SKEL_IN(function), SKEL_IN(argument), SKEL_OUT(answer)};
  return RUN(answer = function(argument));
}

static int32_t read_word(uint32_t sc, remote_arg* pra) {
  const int* address;
  int word;
  const skel_param params[] = {SKEL_IN(address), SKEL_OUT(word)};
  return RUN(word = *address);
}

static int32_t tell_info(uint32_t sc, remote_arg* pra) {
  void* handle;
  int request;
  int answer;
  int word;
  const skel_param params[] = {SKEL_IN(handle), SKEL_IN(request), SKEL_OUT(answer), SKEL_OUT(word)};
  return RUN(word = -1, answer = dlinfo(handle, request, &word));
}

static int32_t rewrite_word(uint32_t sc, remote_arg* pra) {
  volatile int* address;
  const skel_param params[] = {SKEL_IN(address)};
  return RUN(*address = *address);
}

SKEL_VERSION(dl_skel_handle_invoke);

int32_t dl_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  static int32_t (*const methods[])(uint32_t, remote_arg*) = {
      [kDlOpen] = open_library, [kDlClose] = close_library, [kDlSymbol] = find_symbol,
      [kDlError] = tell_error,  [kDlCall] = call,           [kDlRead] = read_word,
      [kDlInfo] = tell_info,    [kDlWrite] = rewrite_word};
  (void)h;
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  const uint32_t method = REMOTE_SC_METHOD(sc);
  return method >= kDlOpen && method <= kDlWrite ? methods[method](sc, pra) : OBU_EREFUSED;
}
