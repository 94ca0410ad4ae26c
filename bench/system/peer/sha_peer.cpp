// Prints the nanoseconds that the shell's own SHA-256 takes over a file.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/row.h"
#include "platform/security/sha.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ostringstream stream;
  stream << std::ifstream(argv[1], std::ios::binary).rdbuf();
  const std::string file = stream.str();
  const kandrel::Bytes bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const auto hash = [&] { kandrel::sha256(bytes); };
  hash();  // the emulator translates the code on its first run
  std::printf("%f\n", kandrel::bench::nanoseconds_each(1, hash));
}
