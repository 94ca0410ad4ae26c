#include "platform/std/strings.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>

#include "platform/std/memory.h"

namespace kandrel {
namespace {

constexpr int kLowerCaseBit = 0x20;
constexpr int kUpperCaseMask = 0xdf;

template <typename Char>
int length_of(const Char* text) {
  return static_cast<int>(std::basic_string_view(text).size());
}

template <typename Char>
int copy(Char* dst, const Char* src, int size) {
  const int length = length_of(src);
  if (size > 0) {
    const int kept = std::min(length, size - 1);
    std_memmove(dst, src, kept * static_cast<int>(sizeof(Char)));
    dst[kept] = 0;
  }
  return length;
}

template <typename Char>
int append(Char* dst, const Char* src, int size) {
  int used = 0;
  while (used < size && dst[used] != 0) ++used;
  return used + copy(dst + used, src, size - used);
}

template <typename Char, typename Fold = std::identity>
int compare(const Char* a, const Char* b, int size, Fold fold = {}) {
  using Unit = std::make_unsigned_t<Char>;
  for (int i = 0; i < size; ++i) {
    const int difference = fold(static_cast<Unit>(a[i])) - fold(static_cast<Unit>(b[i]));
    if (difference != 0 || a[i] == 0) return difference;
  }
  return 0;
}

using Comparison = int (*)(const char*, const char*, int);

const char* begins(const char* text, const char* prefix, Comparison differs) {
  const int length = length_of(prefix);
  return differs(text, prefix, length) == 0 ? text + length : nullptr;
}

const char* ends(const char* text, const char* suffix, Comparison differs) {
  const int start = length_of(text) - length_of(suffix);
  return start >= 0 && differs(text + start, suffix, INT_MAX) == 0 ? text + start : nullptr;
}

bool low_byte_within(int c, char first, char last) {
  const int byte = static_cast<uint8_t>(c);
  return byte >= first && byte <= last;
}

}  // namespace

int std_strlen(const char* text) { return length_of(text); }
int std_wstrlen(const char16_t* text) { return length_of(text); }

int std_strlcpy(char* dst, const char* src, int size) { return copy(dst, src, size); }
int std_strlcat(char* dst, const char* src, int size) { return append(dst, src, size); }
int std_wstrlcpy(char16_t* dst, const char16_t* src, int size) { return copy(dst, src, size); }
int std_wstrlcat(char16_t* dst, const char16_t* src, int size) { return append(dst, src, size); }

int std_tolower(int c) { return low_byte_within(c, 'A', 'Z') ? c | kLowerCaseBit : c; }
int std_toupper(int c) { return low_byte_within(c, 'a', 'z') ? c & kUpperCaseMask : c; }

int std_strcmp(const char* a, const char* b) { return compare(a, b, INT_MAX); }
int std_strncmp(const char* a, const char* b, int size) { return compare(a, b, size); }
int std_stricmp(const char* a, const char* b) { return std_strnicmp(a, b, INT_MAX); }
int std_strnicmp(const char* a, const char* b, int size) { return compare(a, b, size, std_tolower); }
int std_wstrcmp(const char16_t* a, const char16_t* b) { return compare(a, b, INT_MAX); }
int std_wstrncmp(const char16_t* a, const char16_t* b, int size) { return compare(a, b, size); }

const char* std_strchr(const char* text, int c) {
  const char* found = std_strchrend(text, c);
  return found != nullptr && static_cast<uint8_t>(*found) == c ? found : nullptr;
}

const char* std_strrchr(const char* text, int c) { return std_memrchr(text, c, length_of(text) + 1); }

const char16_t* std_wstrchr(const char16_t* text, char16_t c) {
  while (*text != c && *text != 0) ++text;
  return *text == c ? text : nullptr;
}

const char16_t* std_wstrrchr(const char16_t* text, char16_t c) {
  for (int i = length_of(text); i >= 0; --i) {
    if (text[i] == c) return text + i;
  }
  return nullptr;
}

const char* std_strchrs(const char* text, const char* set) { return std::strpbrk(text, set); }
const char* std_strstr(const char* text, const char* part) { return std::strstr(text, part); }

const char* std_strchrend(const char* text, int c) {
  if (text == nullptr) return nullptr;
  while (*text != static_cast<char>(c) && *text != '\0') ++text;
  return text;
}

const char* std_strchrsend(const char* text, const char* set) { return text + std_strcspn(text, set); }

int std_strspn(const char* text, const char* set) { return static_cast<int>(std::strspn(text, set)); }

int std_strcspn(const char* text, const char* set) { return static_cast<int>(std::strcspn(text, set)); }

const char* std_strbegins(const char* text, const char* prefix) { return begins(text, prefix, std_strncmp); }

const char* std_stribegins(const char* text, const char* prefix) {
  return begins(text, prefix, std_strnicmp);
}

const char* std_strends(const char* text, const char* suffix) { return ends(text, suffix, std_strncmp); }

const char* std_striends(const char* text, const char* suffix) { return ends(text, suffix, std_strnicmp); }

int std_getversion(char* dst, int size) { return std_strlcpy(dst, "unknown ?.?.?.? (br=?; cl=?)", size); }

}  // namespace kandrel
