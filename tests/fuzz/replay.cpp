// Stands in for libFuzzer in the ordinary builds: gives a fuzz target every file of its corpus.

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  DIR* corpus = argc == 2 ? opendir(argv[1]) : nullptr;
  if (corpus == nullptr) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  int replayed = 0;
  // A file system's directory offsets need not fit the 32-bit record.
  while (const dirent64* entry = readdir64(corpus)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(std::string(argv[1]) + "/" + entry->d_name, std::ios::binary);
    std::vector<uint8_t> input(std::istreambuf_iterator<char>(file), {});
    input.shrink_to_fit();  // so that the sanitizer sees a read past the end
    std::printf("%s\n", entry->d_name);
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++replayed;
  }
  closedir(corpus);
  return replayed > 0 ? 0 : 1;
}
