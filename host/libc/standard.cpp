// The standard C calls of hosted libraries. Those that touch neither a heap nor the system are the host's
// own.
#include <kandrel/fatal.h>
#include <kandrel/log.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/libc/export_groups.h"

namespace kandrel::host {
namespace {

// strnlen() reads at most `limit` characters, so `text` needs no NUL within that range. For
// "hello" and a limit of 3, the length is 3, four bytes are allocated, and the result is "hel".
char* strndup(const char* text, size_t limit) {
  const size_t length = strnlen(text, limit);
  // The allocator behind the libraries' `operator new` as well. The host's own strndup would take
  // the copy from the host's heap instead.
  auto* copy = static_cast<char*>(port::library_allocate(length + 1));
  // Null together with errno is the C convention. A library reads the code through
  // __errno_address().
  if (copy == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// With the whole length as the limit nothing is cut off. An empty text still gets a block of one
// byte, for its NUL.
char* strdup(const char* text) { return strndup(text, std::strlen(text)); }

// errno belongs to the calling thread, so the address must not be kept for use on another one.
// What strndup() above sets is seen through it too.
int* __errno_address() { return &errno; }

void abort() { err_Fatal_internal0("abort"); }

// `file` and `line` come from the caller, so the log points at the assertion and not at this
// function. The entry has to be written before abort(), which is the one above.
void __assert_failed(const char* condition, const char* file, int line) {
  ZEB_debug_v2(ZEB_LOG_FATAL, file, line, "assertion failed: %s", condition);
  abort();
}

// For a call of which C++ has several forms.
#define EXPORT_FORM(function, ...) EXPORT_AS(#function, *static_cast<__VA_ARGS__>(::function))

}  // namespace

// An overloaded name has no single address, so EXPORT_FORM casts it to one signature first: for
// abs, `int (*)(int)` picks the int form over those for long and double.
std::span<const port::Export> standard_exports() {
  // Static because the returned span only points at the rows and does not own them.
  static const port::Export rows[] = {
      // <assert.h> and <errno.h>
      EXPORT(__assert_failed),
      EXPORT(__errno_address),

      // <ctype.h>
      EXPORT(isalnum),
      EXPORT(isalpha),
      EXPORT(isblank),
      EXPORT(iscntrl),
      EXPORT(isdigit),
      EXPORT(isgraph),
      EXPORT(islower),
      EXPORT(isprint),
      EXPORT(ispunct),
      EXPORT(isspace),
      EXPORT(isupper),
      EXPORT(isxdigit),
      EXPORT(tolower),
      EXPORT(toupper),

      // <stdio.h>, as far as it needs no stream
      EXPORT(snprintf),
      EXPORT(vsnprintf),
      EXPORT(sprintf),
      EXPORT(vsprintf),
      EXPORT(sscanf),
      EXPORT(vsscanf),

      // <stdlib.h>
      EXPORT(abort),
      EXPORT(atoi),
      EXPORT(atol),
      EXPORT(atoll),
      EXPORT(atof),
      EXPORT(strtol),
      EXPORT(strtoul),
      EXPORT(strtoll),
      EXPORT(strtoull),
      EXPORT(strtof),
      EXPORT(strtod),
      EXPORT(qsort),
      EXPORT(bsearch),
      EXPORT_FORM(abs, int (*)(int)),
      EXPORT(labs),
      EXPORT(llabs),
      EXPORT_FORM(div, div_t(*)(int, int)),
      EXPORT(ldiv),
      EXPORT(lldiv),
      EXPORT(rand),
      EXPORT(srand),
      EXPORT(rand_r),

      // <string.h> and <strings.h>
      EXPORT(memcpy),
      EXPORT(memmove),
      EXPORT(memset),
      EXPORT(memcmp),
      EXPORT_FORM(memchr, const void* (*)(const void*, int, size_t)),
      EXPORT(strlen),
      EXPORT(strnlen),
      EXPORT(strcpy),
      EXPORT(stpcpy),
      EXPORT(strncpy),
      EXPORT(strcat),
      EXPORT(strncat),
      EXPORT(strcmp),
      EXPORT(strncmp),
      EXPORT(strcoll),
      EXPORT(strxfrm),
      EXPORT(strcasecmp),
      EXPORT(strncasecmp),
      EXPORT_FORM(strchr, const char* (*)(const char*, int)),
      EXPORT_FORM(strrchr, const char* (*)(const char*, int)),
      EXPORT_FORM(strstr, const char* (*)(const char*, const char*)),
      EXPORT_FORM(strpbrk, const char* (*)(const char*, const char*)),
      EXPORT(strspn),
      EXPORT(strcspn),
      EXPORT(strtok),
      EXPORT(strtok_r),
      EXPORT(strerror),
      EXPORT(strdup),
      EXPORT(strndup),

      // <time.h>
      EXPORT(time),
      EXPORT(clock),
      EXPORT(clock_gettime),
      EXPORT(difftime),
      EXPORT(gmtime),
      EXPORT(gmtime_r),
      EXPORT(localtime),
      EXPORT(localtime_r),
      EXPORT(mktime),
      EXPORT(strftime),
  };
  return rows;
}

}  // namespace kandrel::host
