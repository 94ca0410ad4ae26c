// Starts the shell, asks it who it is, and lets it exit.

#include <iostream>

#include "host/apps/shell.h"

int main() try {
  kandrel::apps::Shell shell;
  std::cout << "version:       " << shell.version() << '\n';
  std::cout << "serial number: " << std::hex << std::showbase << shell.device_numbers().serial_number << '\n';

  const kandrel::apps::Ending ending = shell.stop();
  std::cout << "the shell " << ending << '\n';
  return ending.clean() ? EXIT_SUCCESS : EXIT_FAILURE;
} catch (const std::exception& error) {
  std::cerr << "demo: " << error.what() << '\n';
  return EXIT_FAILURE;
}
