/* Strings and blocks of memory, as in C and POSIX. */
#pragma once

#include <features.h>
#include <stddef.h>
#include <strings.h>

__BEGIN_C

void* memcpy(void* to, const void* from, size_t size);
void* memmove(void* to, const void* from, size_t size);
void* memset(void* block, int byte, size_t size);
int memcmp(const void* one, const void* other, size_t size);
void* memchr(const void* block, int byte, size_t size);

size_t strlen(const char* text);
size_t strnlen(const char* text, size_t limit);
char* strcpy(char* to, const char* from);
char* stpcpy(char* to, const char* from);
char* strncpy(char* to, const char* from, size_t size);
char* strcat(char* to, const char* from);
char* strncat(char* to, const char* from, size_t limit);
size_t strxfrm(char* to, const char* from, size_t size);

int strcmp(const char* one, const char* other);
int strncmp(const char* one, const char* other, size_t limit);
int strcoll(const char* one, const char* other);

char* strchr(const char* text, int character);
char* strrchr(const char* text, int character);
char* strstr(const char* text, const char* part);
char* strpbrk(const char* text, const char* characters);
size_t strspn(const char* text, const char* characters);
size_t strcspn(const char* text, const char* characters);

/* strtok has one position for all threads and libraries. */
char* strtok(char* text, const char* separators);
char* strtok_r(char* text, const char* separators, char** position);

char* strerror(int error);

/* The copy is on the user heap; `free` it. */
char* strdup(const char* text);
char* strndup(const char* text, size_t limit);

__END_C
