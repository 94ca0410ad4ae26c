// An application that streams words to the library of capitals.c and back, with no call for each.

#include <iostream>

#include "capitals.h"
#include "host/apps/queue.h"

using namespace kandrel::apps;

int main() try {
  const Shell shell({.file_root = LIBRARY_FOLDER});
  const Module capitals = shell.open(CAPITALS_URI);
  Queue queue(shell);
  capitals.call(kCapitalsStart, queue.id()).check("starting");

  const std::string_view words[] = {"packets", "without", "calls"};
  for (const std::string_view word : words) {
    const std::vector<uint8_t> bytes(word.begin(), word.end());
    queue.write({.message = bytes}).check("writing");
  }
  for (const std::string_view word : words) {
    Packet response;
    queue.read(response).check("reading");
    std::cout << word << " -> " << std::string(response.message.begin(), response.message.end()) << '\n';
  }

  capitals.call(kCapitalsStop).check("stopping");
  queue.close().check("closing");
} catch (const std::exception& error) {
  std::cerr << "stream: " << error.what() << '\n';
  return EXIT_FAILURE;
}
