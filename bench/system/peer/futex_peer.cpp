// Answers every ring, until it is killed. Its standard input is the memory of the rally.

#include <sys/prctl.h>

#include <csignal>

#include "bench/system/peer/rally.h"
#include "host/link/memory.h"

int main() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const kandrel::link::SharedMemory memory{kandrel::link::Descriptor(STDIN_FILENO)};
  auto& rally = *reinterpret_cast<kandrel::bench::Rally*>(memory.bytes().data());
  for (uint32_t answered = 0;; ++answered) {
    rally.there.wait(answered);
    rally.back.ring();
  }
}
