// Strings of bytes (std_str...) and of 16-bit units (std_wstr...). Sizes are signed and counted
// in characters: 0 or less means no room at all. Case is folded for A-Z only. Reentrant.
#pragma once

namespace kandrel {

int std_strlen(const char* text);
int std_wstrlen(const char16_t* text);

// Bounded copy and append. They terminate whatever they write and return the length of the string
// that they tried to create, so a result of `size` or more means that it was cut.
int std_strlcpy(char* dst, const char* src, int size);
int std_strlcat(char* dst, const char* src, int size);
int std_wstrlcpy(char16_t* dst, const char16_t* src, int size);
int std_wstrlcat(char16_t* dst, const char16_t* src, int size);

// These look at the low byte of `c` only.
int std_tolower(int c);
int std_toupper(int c);

// The difference of the first two characters that differ (as unsigned values), or 0.
int std_strcmp(const char* a, const char* b);
int std_strncmp(const char* a, const char* b, int size);
int std_stricmp(const char* a, const char* b);
int std_strnicmp(const char* a, const char* b, int size);
int std_wstrcmp(const char16_t* a, const char16_t* b);
int std_wstrncmp(const char16_t* a, const char16_t* b, int size);

// The first or last `c`, or null. The terminator can be found too.
const char* std_strchr(const char* text, int c);
const char* std_strrchr(const char* text, int c);
const char16_t* std_wstrchr(const char16_t* text, char16_t c);
const char16_t* std_wstrrchr(const char16_t* text, char16_t c);

// The first character of `set`, or the first occurrence of `part`; null when there is none.
const char* std_strchrs(const char* text, const char* set);
const char* std_strstr(const char* text, const char* part);

// As std_strchr and std_strchrs, but they answer the terminator when there is no match.
const char* std_strchrend(const char* text, int c);
const char* std_strchrsend(const char* text, const char* set);

// How many leading characters are in `set`, and how many are not.
int std_strspn(const char* text, const char* set);
int std_strcspn(const char* text, const char* set);

// What follows `prefix` in `text`, or null when the text does not begin with it.
const char* std_strbegins(const char* text, const char* prefix);
const char* std_stribegins(const char* text, const char* prefix);

// Where `suffix` starts in `text`, or null when the text does not end with it.
const char* std_strends(const char* text, const char* suffix);
const char* std_striends(const char* text, const char* suffix);

// Copies the library's version text with std_strlcpy.
int std_getversion(char* dst, int size);

}  // namespace kandrel
