#include "files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <kandrel/skeleton_table.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <numeric>
#include <string_view>
#include <vector>

#include "../libraries/check.h"

namespace {

using namespace std::string_view_literals;
using namespace kandrel::skel;

std::vector<uint32_t> large_content() {
  std::vector<uint32_t> words((5 << 20) / sizeof(uint32_t));
  std::iota(words.begin(), words.end(), 0);
  return words;
}

int32_t write_large() {
  const auto words = large_content();
  FILE* file = fopen("big.bin", "wb");
  CHECK(file != nullptr);
  CHECK(fwrite(words.data(), sizeof words[0], words.size(), file) == words.size());
  CHECK(fclose(file) == 0);
  return 0;
}

int32_t read_large() {
  FILE* file = fopen("big.bin", "rb");
  CHECK(file != nullptr);
  uint32_t word = 0;
  CHECK(fseek(file, -8, SEEK_END) == 0 && ftell(file) == (5 << 20) - 8);
  CHECK(fread(&word, sizeof word, 1, file) == 1 && word == (5 << 18) - 2);
  CHECK(fseek(file, -400'004, SEEK_CUR) == 0);
  CHECK(fread(&word, sizeof word, 1, file) == 1 && word == (5 << 18) - 100'002);
  rewind(file);
  std::vector<uint32_t> words(large_content().size());
  CHECK(fread(words.data(), sizeof word, words.size(), file) == words.size() && words == large_content());
  CHECK(fgetc(file) == EOF && feof(file) != 0);
  CHECK(fclose(file) == 0);
  return 0;
}

int32_t list(const char* path, char* names, uint32_t capacity) {
  DIR* folder = opendir(path);
  CHECK(folder != nullptr);
  while (const dirent* entry = readdir(folder)) {
    const size_t used = strlen(names);
    snprintf(names + used, capacity - used, "%s/", entry->d_name);
  }
  CHECK(closedir(folder) == 0);
  return 0;
}

int32_t use_streams() {
  CHECK(fopen("notes", "r") == nullptr && errno == ENOENT);
  CHECK(fopen("notes", "q") == nullptr && errno == EINVAL);
  for (const char* mode : {"w", "w", "a"}) {
    FILE* file = fopen("notes", mode);
    CHECK(file != nullptr && fprintf(file, "%s%d\n", mode, 1) == 3 && fclose(file) == 0);
  }
  FILE* file = fopen("notes", "r+");
  char line[8] = {};
  CHECK(file != nullptr && fgets(line, sizeof line, file) == "w1\n"sv);
  CHECK(fseek(file, 0, SEEK_CUR) == 0 && fputs("A", file) >= 0 && fflush(file) == 0);
  struct stat record {};
  const int fd = fileno(file);
  CHECK(ftruncate(fd, 5) == 0 && fstat(fd, &record) == 0 && record.st_size == 5);
  CHECK(lseek(fd, -6, SEEK_END) == -1 && errno == EINVAL);
  errno = 0;
  CHECK(fcntl(fd, 1, 0) == -1 && errno == EINVAL);  // no command is known
  CHECK(fclose(file) == 0 && close(fd) == -1 && errno == EBADF);

  CHECK(mkdir("made", 0700) == 0 && mkdir("made", 0700) == -1 && errno == EEXIST);
  CHECK(stat("made", &record) == 0 && record.st_mode == 040700 && record.st_mtime != 0);
  CHECK(rmdir("made") == 0 && stat("made", &record) == -1 && errno == ENOENT);
  CHECK(opendir("made") == nullptr && stat("..", &record) == -1 && errno == EACCES);
  return 0;
}

int32_t use_read_only_stream() {
  FILE* file = fopen("oemconfig.so", "rb");
  CHECK(file != nullptr && fseek(file, 0, SEEK_END) == 0 && ftell(file) == 10);
  char text[16] = {};
  CHECK(fseek(file, 4, SEEK_SET) == 0 && fread(text, 1, sizeof text, file) == 6 && text == "456789"sv);
  CHECK(ftruncate(fileno(file), 0) == -1 && errno == EROFS);
  CHECK(fclose(file) == 0);
  return 0;
}

int32_t print() {
  printf("%d%%", 50);
  puts(" done");
  fprintf(stderr, "trouble %d", 2);
  printf("unfinished");
  return 0;
}

constexpr Method kMethods[] = {
    open_without_handle,
    close_without_handle,
    method<write_large>,
    method<read_large>,
    method<list, InString, OutSequence<char>>,
    method<use_streams>,
    method<use_read_only_stream>,
    method<print>,
};

}  // namespace

SKEL_VERSION(files_skel_handle_invoke);

extern "C" int32_t files_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return dispatch(kMethods, h, sc, pra);
}
