/* Streams and formatting, as in C. Files are the application's; <fcntl.h> says how they are found.
 *
 * Each line of stdout and each write to stderr goes to the log. A library must close its streams before it is
 * unloaded. */
#pragma once

#include <features.h>
#include <stdarg.h>
#include <stddef.h>

typedef struct __stream FILE;

#define EOF (-1)
#define BUFSIZ 8192
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2

__BEGIN_C

extern FILE* stdin;
extern FILE* stdout;
extern FILE* stderr;

/* The mode "x" is refused. */
FILE* fopen(const char* path, const char* mode);
FILE* fdopen(int fd, const char* mode);
int fclose(FILE* stream);
int fileno(FILE* stream);
int fflush(FILE* stream);
int setvbuf(FILE* stream, char* buffer, int mode, size_t size);
void setbuf(FILE* stream, char* buffer);

size_t fread(void* items, size_t size, size_t count, FILE* stream);
int fgetc(FILE* stream);
int getc(FILE* stream);
int getchar(void);
int ungetc(int character, FILE* stream);
char* fgets(char* buffer, int size, FILE* stream);

size_t fwrite(const void* items, size_t size, size_t count, FILE* stream);
int fputc(int character, FILE* stream);
int putc(int character, FILE* stream);
int putchar(int character);
int fputs(const char* text, FILE* stream);
int puts(const char* text);
void perror(const char* prefix);

int fseek(FILE* stream, long offset, int whence);
long ftell(FILE* stream);
void rewind(FILE* stream);
int feof(FILE* stream);
int ferror(FILE* stream);
void clearerr(FILE* stream);

int printf(const char* format, ...) __PRINTF_LIKE(1, 2);
int vprintf(const char* format, va_list values) __PRINTF_LIKE(1, 0);
int fprintf(FILE* stream, const char* format, ...) __PRINTF_LIKE(2, 3);
int vfprintf(FILE* stream, const char* format, va_list values) __PRINTF_LIKE(2, 0);
int snprintf(char* buffer, size_t size, const char* format, ...) __PRINTF_LIKE(3, 4);
int vsnprintf(char* buffer, size_t size, const char* format, va_list values) __PRINTF_LIKE(3, 0);
int sprintf(char* buffer, const char* format, ...) __PRINTF_LIKE(2, 3);
int vsprintf(char* buffer, const char* format, va_list values) __PRINTF_LIKE(2, 0);
int fscanf(FILE* stream, const char* format, ...) __SCANF_LIKE(2, 3);
int vfscanf(FILE* stream, const char* format, va_list places) __SCANF_LIKE(2, 0);
int sscanf(const char* text, const char* format, ...) __SCANF_LIKE(2, 3);
int vsscanf(const char* text, const char* format, va_list places) __SCANF_LIKE(2, 0);

int remove(const char* path);
int rename(const char* old_path, const char* new_path);

__END_C
