// What the threads of the soak do to a shell. Each activity checks its answers, throws when one is wrong, and
// gives back all that it has taken.
#pragma once

#include <random>
#include <shared_mutex>

#include "tests/support/test_modules.h"

namespace kandrel::test {

// The random choices of one thread.
class Dice {
 public:
  Dice(uint32_t seed, uint32_t round, uint32_t thread);

  uint32_t word() { return static_cast<uint32_t>(engine_()); }
  uint32_t between(uint32_t least, uint32_t most) { return least + word() % (most - least + 1); }
  bool one_in(uint32_t count) { return word() % count == 0; }

  // At least 1, and every order of magnitude about as often.
  uint32_t size(uint32_t most) { return between(1, std::max(most >> between(0, 12), 1U)); }
  std::vector<uint8_t> bytes(uint32_t most);

 private:
  std::mt19937 engine_;
};

class Workload {
 public:
  struct Activity {
    const char* name;
    void (Workload::*step)(Dice&);
    uint32_t threads;  // that may do it at once
  };

  static std::span<const Activity> activities();

  // The shell's files must be a copy of the test libraries, which it may add to.
  explicit Workload(const apps::Shell& shell);

  const apps::Module& memory_probe() const { return memory_probe_; }
  uint64_t lines_logged() const { return lines_logged_; }

  static constexpr char kLogText[] = "soaking";

 private:
  void load_and_call(Dice& dice);
  void map_fd(Dice& dice);
  void work_heaps(Dice& dice);
  void call_back(Dice& dice);
  void use_files(Dice& dice);
  void log(Dice& dice);
  void stream_packets(Dice& dice);
  void contend_for_vtcm(Dice& dice);

  const apps::Shell& shell_;
  apps::Module memory_probe_ = shell_.open("memory_probe");
  apps::Module mappings_ = shell_.open(module_uri("mappings"));
  apps::Module reverse_ = shell_.open(module_uri("reverse"));
  apps::Module files_ = shell_.open(module_uri("files"));
  apps::Module queues_ = shell_.open(module_uri("queues"));
  apps::Module resources_ = shell_.open(module_uri("resources"));
  std::shared_mutex vtcm_users_;
  std::atomic<uint64_t> lines_logged_ = 0;
};

}  // namespace kandrel::test
