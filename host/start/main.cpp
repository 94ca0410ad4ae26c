#include <cstdlib>

#include "host/start/start.h"
#include "port/entry.h"

int main(int argc, char** argv) {
  return kandrel::host::start_host_layer(argc, argv) ? kandrel::shell_main() : EXIT_FAILURE;
}
