#include "tests/system/soak/workload.h"

#include <algorithm>
#include <future>

#include "host/apps/queue.h"
#include "tests/modules/buffers.h"
#include "tests/modules/files.h"
#include "tests/modules/mappings.h"
#include "tests/modules/queues.h"
#include "tests/modules/resources.h"
#include "tests/modules/reverse.h"
#include "tests/probes/memory_probe.h"

namespace kandrel::test {
namespace {

using apps::in;
using apps::out;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kKb = 1 << 10;
constexpr uint32_t kMb = 1 << 20;

void require(bool holds, const char* otherwise) {
  if (!holds) throw std::runtime_error(otherwise);
}

// Answers the first output word.
uint32_t run(const apps::Module& mappings, MappingsMethod method, uint32_t first, uint32_t second = 0) {
  std::array<uint32_t, 3> words{};
  mappings.invoke(method, {in(std::array{first, second, 0U}), out(words)})
      .check("method " + std::to_string(method) + " of mappings");
  return words[0];
}

void invert(const apps::Module& buffers, std::span<const uint8_t> input, std::span<uint8_t> output) {
  buffers.invoke(kBuffersInvert, {in(input), out(output)}).check("inverting");
  const auto complements = [](uint8_t one, uint8_t other) { return (one ^ other) == 0xff; };
  require(std::ranges::equal(input, output, complements), "a call has brought a wrong byte");
}

void mirror(const apps::ReverseCall& call) {
  std::ranges::reverse_copy(call.inputs[0], call.outputs[0].begin());
}

}  // namespace

Dice::Dice(uint32_t seed, uint32_t round, uint32_t thread) {
  std::seed_seq all{seed, round, thread};
  engine_.seed(all);
}

Bytes Dice::bytes(uint32_t most) {
  Bytes all(size(most));
  uint32_t state = word();
  for (uint8_t& byte : all) byte = static_cast<uint8_t>((state = state * 69069 + 1) >> 24);
  return all;
}

std::span<const Workload::Activity> Workload::activities() {
  static constexpr Activity kAll[] = {
      {"libraries", &Workload::load_and_call, 3}, {"fds", &Workload::map_fd, 2},
      {"heaps", &Workload::work_heaps, 2},        {"reverse calls", &Workload::call_back, 2},
      {"files", &Workload::use_files, 1},         {"log", &Workload::log, 2},
      {"packets", &Workload::stream_packets, 1},  {"VTCM", &Workload::contend_for_vtcm, 3},
  };
  return kAll;
}

Workload::Workload(const apps::Shell& shell) : shell_(shell) {
  shell.offer("mirror", {{0, mirror}});
  files_.call(kFilesWriteLarge).check("writing the large file");
}

// Few names, so that one thread's open meets another's last close.
void Workload::load_and_call(Dice& dice) {
  if (dice.one_in(3)) {
    shell_.open(module_uri("threads")).close().check("closing threads");
    return;
  }
  apps::Module buffers = shell_.open(module_uri("buffers"));
  for (uint32_t calls = dice.between(1, 4); calls > 0; --calls) {
    const Bytes input = dice.bytes(64 * kKb);
    Bytes copied(input.size());
    const apps::SharedBuffer shared = shell_.allocate(input.size());
    invert(buffers, input, shared.as());
    invert(buffers, shared.as(), copied);
  }
  buffers.close().check("closing buffers");
}

void Workload::map_fd(Dice& dice) {
  const apps::SharedBuffer buffer = shell_.allocate(sizeof(uint32_t) * dice.size(64 * kKb));
  const auto words = buffer.as<uint32_t>();
  const uint32_t index = dice.word() % words.size();
  const uint32_t ours = words[index] = dice.word();

  const int fd = shell_.memory().open_fd(buffer);
  shell_.memory().map(fd).result.check("mapping an fd");
  const uint32_t address = run(mappings_, kMappingsGet, fd) + index * sizeof(uint32_t);
  require(run(mappings_, kMappingsSwap, address, ~ours) == ours && words[index] == ~ours,
          "an fd is mapped to other memory");
  run(mappings_, kMappingsPut, fd);
  shell_.memory().close_fd(fd).check("closing an fd");

  if (dice.one_in(4)) run(mappings_, kMappingsRelease, run(mappings_, kMappingsRequest, dice.size(kMb)));
}

void Workload::work_heaps(Dice& dice) {
  struct Block {
    Heap heap;
    uint32_t mark;
    uint32_t address = 0;
  };
  std::vector<Block> blocks(dice.between(1, 6));
  for (Block& block : blocks) {
    block = {dice.one_in(4) ? Heap::kStackPool : Heap::kUser, dice.word()};
    const uint32_t size = 8 + dice.size(block.heap == Heap::kUser ? 6 * kMb : kMb);
    memory_probe_.call(kProbeAllocate, block.heap, size, out(block.address)).check("allocating");
    require(block.address != 0, "a heap has not grown");
    run(mappings_, kMappingsSwap, block.address, block.mark);
  }
  std::ranges::sort(blocks, {}, &Block::mark);
  for (const Block& block : blocks) {
    require(run(mappings_, kMappingsSwap, block.address) == block.mark, "a block was overwritten");
    memory_probe_.call(kProbeFree, block.heap, block.address).check("freeing");
  }
}

void Workload::call_back(Dice& dice) {
  uint32_t handle = 0;
  reverse_.call(kReverseOpen, "mirror", out(handle)).check("opening a service");
  const Bytes input = dice.bytes(64 * kKb);
  Bytes output(input.size());
  reverse_.invoke(kReverseForward, {in(std::array{handle, 0U}), in(input), out(output)})
      .check("calling back");
  require(std::equal(input.rbegin(), input.rend(), output.begin()),
          "a reverse call has brought a wrong byte");
  reverse_.call(kReverseClose, handle).check("closing a service");
}

void Workload::use_files(Dice& dice) {
  if (dice.one_in(8)) files_.call(kFilesWriteLarge).check("writing the large file");
  if (dice.one_in(8)) files_.call(kFilesReadLarge).check("reading the large file");
  std::vector<char> names(16 * kKb);
  files_.call(kFilesList, ".", out(names)).check("listing");
  require(std::string_view(names.data()).find("big.bin/") != std::string_view::npos, "a file is not listed");
}

void Workload::log(Dice& dice) {
  constexpr int32_t kHigh = 2;
  const uint32_t count = dice.between(1, 40);
  reverse_.call(kReverseLog, kHigh, std::string(kLogText), count).check("logging");
  lines_logged_ += count;
}

void Workload::stream_packets(Dice& dice) {
  // Packets never straddle a ring's end, so a ring that cannot hold two of the largest and a free slot
  // can leave one that fits nowhere, even once the ring has drained.
  constexpr uint32_t kLargestMessage = 256;
  constexpr uint32_t kSlot = 8;
  constexpr uint32_t kLeastSlots = (2 * (kSlot + kLargestMessage) + kSlot) / kSlot;
  const uint32_t ring_bytes = kSlot * dice.between(kLeastSlots, 1024);
  apps::Queue queue(shell_, {ring_bytes, ring_bytes, dice.one_in(2), dice.one_in(2)});
  std::vector<Bytes> messages(dice.between(1, 200));
  for (Bytes& message : messages) message = dice.bytes(kLargestMessage);
  const bool by_callback = dice.one_in(2);
  queues_.call(kQueuesImport, queue.id(), by_callback ? kCallbackEchoes : kNoCallback).check("importing");

  auto echo = std::async(std::launch::async, [&] {
    queues_.call(kQueuesEcho, static_cast<uint32_t>(by_callback ? 0 : messages.size())).check("echoing");
  });
  auto writer = std::async(std::launch::async, [&] {
    for (const Bytes& message : messages) queue.write({.message = message}).check("writing a packet");
  });
  bool intact = true;
  for (apps::Packet packet; const Bytes& message : messages) {
    queue.read(packet).check("reading a packet");
    intact = intact && packet.message == message;
  }
  writer.get();
  echo.get();
  require(intact, "a packet has come back changed");
  queues_.call(kQueuesClose).check("closing the import");
  queue.close().check("closing a queue");
}

void Workload::contend_for_vtcm(Dice& dice) {
  if (dice.one_in(50)) {
    const std::lock_guard alone(vtcm_users_);
    resources_.call(kResourcesSurvivePreemption).check("being preempted");
    return;
  }
  const std::shared_lock among_others(vtcm_users_);
  const VtcmTurn turn{dice.between(100, 200), dice.between(1, 4), dice.word()};
  resources_.invoke(kResourcesTakeTurn, {in(turn)}).check("taking a turn");
}

}  // namespace kandrel::test
