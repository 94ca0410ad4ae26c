#include "bench/system/round_trip.h"

#include <sys/wait.h>

#include <csignal>

#include "bench/system/peer/rally.h"
#include "host/apps/process.h"

namespace kandrel::bench {
namespace {

constexpr int kTrips = 5000;

class Peer {
 public:
  Peer() {
    apps::Program program = apps::Program::built(KANDREL_FUTEX_PEER);
    std::vector<char*> words;
    for (std::string& word : program.emulator) words.push_back(word.data());
    words.insert(words.end(), {program.executable.data(), nullptr});
    pid_ = link::checked(fork(), "cannot start the peer");
    if (pid_ == 0) {
      dup2(memory_.fd(), STDIN_FILENO);
      execvp(words[0], words.data());
      _exit(EXIT_FAILURE);
    }
    round_trip();
  }

  ~Peer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  void round_trip() {
    auto& rally = *reinterpret_cast<Rally*>(memory_.bytes().data());
    const uint32_t answered = rally.back.rings();
    rally.there.ring();
    rally.back.wait(answered);
  }

 private:
  link::SharedMemory memory_{"rally", sizeof(Rally)};
  pid_t pid_ = 0;
};

}  // namespace

Measurement futex_round_trip() {
  return [peer = std::make_shared<Peer>()] { return nanoseconds_each(kTrips, [&] { peer->round_trip(); }); };
}

}  // namespace kandrel::bench
