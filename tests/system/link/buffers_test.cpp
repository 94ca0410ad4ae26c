/*
 * Tests how call arguments reach a module and come back: page offsets, overlaps, handles, refused
 * calls and shared memory. The fixture opens the module on first use, and most tests compare what
 * it reports or writes with what was sent. The last test has sixteen threads send random stretches
 * through both private and shared memory, then checks that a second round of calls needs no more
 * resources than the first.
 */
#include "tests/modules/buffers.h"

#include <barrier>
#include <cstring>
#include <random>

#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

constexpr size_t kMegabyte = 1 << 20;

// What a module sees of an argument.
struct Seen {
  uint32_t address;
  uint32_t length;
};

class Buffers : public SystemTest {
 protected:
  apps::Module& module() {
    // Opened on the first call, after the test has changed its settings. This is not guarded
    // against several threads.
    if (!module_) module_ = open_module("buffers");
    return *module_;
  }

  std::vector<Seen> describe(std::vector<apps::Argument> arguments) {
    std::vector<Seen> seen(arguments.size());
    // The list of what the module saw is itself an argument, added last so that it doesn't shift
    // the inputs and outputs before it.
    arguments.push_back(out(seen));
    EXPECT_EQ(module().invoke(kBuffersDescribe, arguments), 0);
    return seen;
  }

 private:
  std::optional<apps::Module> module_;
};

TEST_F(Buffers, KeepTheirPageOffsetsAndOverlapsInBothHeaderForms) {
  // Aligned to a page, so an index into the array is also the offset that the module must see
  // within its page.
  alignas(4096) static uint8_t memory[3 * 4096];
  const std::span all(memory);
  const auto shared = shell().allocate(8192);
  for (const HeaderForm form : {HeaderForm::kWide, HeaderForm::kNarrow}) {
    shell().set_thread_options({.form = form});
    const auto seen = describe({in(all.subspan(0xfff, 5000)), in(all.subspan(0x10, 0x1000)), in(all.first(0)),
                                in(shared.as().subspan(4097, 3)), in(shared), out(all.subspan(0x2001, 7))});
    EXPECT_EQ(seen[0].address % 4096, 0xfffU);
    EXPECT_EQ(seen[0].length, 5000U);
    // 0xfff - 0x10 = 0xfef. The distances survive only if overlapping and neighbouring buffers
    // keep their places relative to each other.
    EXPECT_EQ(seen[0].address - seen[1].address, 0xfefU);
    EXPECT_EQ(seen[5].address - seen[1].address, 0x1ff1U);
    EXPECT_EQ(seen[2].address, 0U);
    EXPECT_EQ(seen[2].length, 0U);
    EXPECT_EQ(seen[3].address - seen[4].address, 4097U);
  }
}

TEST_F(Buffers, HandlesFollowThemAndOnlyTheWideFormHasTheirOffsets) {
  const auto shared = shell().allocate(8192);
  const uint8_t byte = 0;
  for (const HeaderForm form : {HeaderForm::kWide, HeaderForm::kNarrow}) {
    shell().set_thread_options({.form = form});
    const uint32_t offset = form == HeaderForm::kWide ? 0x1004 : 0;
    std::array<uint32_t, 6> seen{};
    ASSERT_EQ(module().invoke(kBuffersDescribe, {apps::out_handle(41, 0x1004, 8192, shared.pages()), in(byte),
                                                 apps::in_handle(40, 0x1004, 8192), out(seen)}),
              0);
    // Three pairs: address and length of the byte, then the input handle with its offset, then the
    // output handle. The output handle was passed first, so the order comes from the kind of
    // argument.
    EXPECT_THAT(seen, ElementsAre(::testing::Ne(0U), 1, 40, offset, 41, offset));
  }
}

TEST_F(Buffers, AConstHandleTakesTheHandleArgumentsOfOpenAndClose) {
  const apps::Interface service = shell().at(4);
  // Method 0 opens and needs an output handle; method 1 closes and needs an input handle. The
  // opposite direction is refused in both cases.
  EXPECT_EQ(service.call(0, std::string("uri"), apps::out_handle()), 0);
  EXPECT_EQ(service.call(0, std::string("uri"), apps::in_handle(0)), 0x8000040e);
  EXPECT_EQ(service.invoke(1, {apps::in_handle(0)}), 0);
  EXPECT_EQ(service.invoke(1, {apps::out_handle()}), 0x8000040e);
}

TEST_F(Buffers, AnOutputKeepsWhatTheModuleLeavesAlone) {
  // The 9000 bytes span several pages, and the old contents must survive in all of them when the
  // module writes nothing.
  std::vector<uint8_t> output(9000, 0x5a);
  EXPECT_EQ(module().invoke(kBuffersIgnore, {out(output)}), 0);
  EXPECT_THAT(output, Each(0x5a));
}

TEST_F(Buffers, ABufferCanBeInputAndOutputAtOnce) {
  std::array<uint8_t, 3> bytes = {0x00, 0x0f, 0xf1};
  EXPECT_EQ(module().invoke(kBuffersInvert, {out(bytes), in(bytes)}), 0);
  EXPECT_THAT(bytes, ElementsAre(0xff, 0xf0, 0x0e));
}

TEST_F(Buffers, CallsThatCannotBeSentAreRefused) {
  // The input alone is as large as the whole memory, which leaves no room for the rest of the
  // call.
  settings.physical_memory_size = kMegabyte;
  std::vector<uint8_t> huge(kMegabyte);
  EXPECT_EQ(module().invoke(kBuffersIgnore, {in(huge)}), 0x80000402);
  // One argument too many: the same call with 255 succeeds at the end, which also shows that the
  // refusals did no lasting harm.
  EXPECT_EQ(module().invoke(kBuffersIgnore, std::vector(256, in(huge[0]))), 0x8000040e);
  EXPECT_EQ(module().invoke(32), 0x8000040e);
  const auto outside = module().invoke_raw(kBuffersIgnore, {in(huge[0])}, [](apps::RawCall call) {
    call.header[24 + 3] ^= 0x20;  // the page's address
  });
  EXPECT_EQ(outside.result, 0x80000421);
  EXPECT_EQ(module().invoke(kBuffersIgnore, std::vector(255, in(huge[0]))), 0);
}

TEST_F(Buffers, FreedSharedMemoryMergesAndComesBackZeroed) {
  // Without the listener's use of it, the three pages go to the three buffers, each rounded up to
  // a page, and a fourth has no room.
  settings.listener = false;
  settings.physical_memory_size = 3 * 4096;
  std::array parts = {shell().allocate(1), shell().allocate(4096), shell().allocate(100)};
  EXPECT_THROW(shell().allocate(1), apps::Error);
  // The middle buffer is freed last and has to merge with a free neighbour on both sides. The byte
  // written first makes the later check for zeroes meaningful.
  for (const size_t index : {0, 2, 1}) {
    parts[index][0] = 1;
    parts[index] = {};
  }
  EXPECT_EQ(shell().shared_bytes_in_use(), 0U);
  EXPECT_THAT(shell().allocate(3 * 4096).as(), ::testing::SizeIs(3 * 4096));
  const auto whole = shell().allocate(3 * 4096);
  EXPECT_EQ(std::count(whole.begin(), whole.end(), 0), 3 * 4096);
}

// One thread's calls. Each sends a random stretch of a pattern, and must get the same stretch of its
// complement.
class Traffic {
 public:
  // Room for a megabyte from an offset of up to 7999, and for the two guard bytes of the output.
  static constexpr size_t kRoom = kMegabyte + 8192;

  Traffic(const apps::Shell& shell, std::span<const uint8_t> pattern, std::span<const uint8_t> complement)
      : pattern_(pattern),
        complement_(complement),
        shared_input_(shell.allocate(kRoom)),
        shared_output_(shell.allocate(kRoom)),
        own_output_(kRoom) {
    std::memcpy(shared_input_.data(), pattern.data(), kRoom);
  }

  void run(const apps::Module& module, int calls, unsigned seed) {
    std::minstd_rand random(seed);
    for (int call = 0; call < calls; ++call) {
      // About one call in a hundred may reach a megabyte; the others stay within a power of two up
      // to 8192, and a size of zero can occur.
      const size_t most = random() % 100 == 0 ? kMegabyte : size_t{1} << random() % 14;
      const size_t size = call == 0 ? kMegabyte : random() % (most + 1);
      const size_t from = random() % 8000;
      const auto input = (random() % 2 ? pattern_ : shared_input_.as<const uint8_t>()).subspan(from, size);
      const auto fenced =
          (random() % 2 ? std::span(own_output_) : shared_output_.as()).subspan(random() % 8000, size + 2);
      // The byte before and the byte behind the output must still be 0x77 after the call.
      std::memset(fenced.data(), 0x77, fenced.size());

      ASSERT_EQ(module.invoke(kBuffersInvert, {in(input), out(fenced.subspan(1, size))}), 0);
      ASSERT_EQ(std::memcmp(&fenced[1], &complement_[from], size), 0) << size << " bytes";
      ASSERT_TRUE(fenced.front() == 0x77 && fenced.back() == 0x77);
    }
  }

 private:
  std::span<const uint8_t> pattern_;
  std::span<const uint8_t> complement_;
  apps::SharedBuffer shared_input_;
  apps::SharedBuffer shared_output_;
  std::vector<uint8_t> own_output_;
};

TEST_F(Buffers, SixteenThreadsGetEveryByteRightAndLeakNothing) {
  std::vector<uint8_t> pattern(Traffic::kRoom);
  std::vector<uint8_t> complement(Traffic::kRoom);
  std::generate(pattern.begin(), pattern.end(), std::minstd_rand());
  std::transform(pattern.begin(), pattern.end(), complement.begin(), std::bit_not());
  // Opened here because module() opens on demand, which sixteen threads must not do at once.
  const apps::Module& buffers = module();

  usage();  // loading the probe leaves workers that take a while to end

  // The sixteen threads and this one. They meet twice a round: first when the calls are done, and
  // again once the usage is read, so nothing runs during the reading.
  std::barrier line(17);
  std::vector<std::jthread> threads;
  for (unsigned number = 0; number < 16; ++number) {
    threads.emplace_back([&, number] {
      Traffic traffic(shell(), pattern, complement);
      for (const unsigned run : {100, 200}) {
        traffic.run(buffers, 2000, run + number);
        // A dispatcher thread answers before it frees the call's records; this call has none.
        EXPECT_EQ(buffers.invoke(kBuffersIgnore), 0);
        line.arrive_and_wait();
        line.arrive_and_wait();
      }
    });
  }
  std::array<Usage, 2> after;
  for (Usage& each : after) {
    line.arrive_and_wait();
    each = usage();
    line.arrive_and_wait();
  }
  // The first round may leave buffers and workers that are kept for reuse, so only growth from the
  // first to the second counts as a leak.
  EXPECT_PRED2(std::mem_fn(&Usage::is_within), after[1], after[0]);

  uint32_t served = 0;
  EXPECT_EQ(buffers.call(kBuffersCount, out(served)), 0);
  // 16 threads times 2 rounds times 2000 calls.
  EXPECT_EQ(served, 64'000U);
  EXPECT_FALSE(logged("failed to respond")) << "the driver refuses a second answer";
}

}  // namespace
}  // namespace kandrel::test
