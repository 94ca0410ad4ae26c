// No code of a library runs unless it is exactly what was signed.

#include <thread>

#include "tests/support/reverse_calls.h"
#include "tests/system/signing/fixture.h"

namespace kandrel::test {
namespace {

using testing::HasSubstr;

Elf32_Phdr nth_of_type(const pack::Bytes& file, uint32_t type, size_t position) {
  std::vector<Elf32_Phdr> headers = pack::program_headers(file);
  std::erase_if(headers, [=](const Elf32_Phdr& header) { return header.p_type != type; });
  return headers.at(position);
}

// The parameter is what the application answers when it is asked to map a file: 20 has it read instead.
class DamagedLibrary : public SigningTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    if (GetParam() != 0) ReverseCalls(shell()).answer("apps_std", 36, apps::Result(GetParam()));
  }
};

INSTANTIATE_TEST_SUITE_P(MappedAndRead, DamagedLibrary, testing::Values(0, 20));

TEST_P(DamagedLibrary, OneChangedByteIsRefusedWhereverItLies) {
  const pack::Bytes good =
      pack::sign(witness({.architecture = 0x20, .version = "libwitness_skel.so:1.0"}), signer);
  const auto flipped = [&](size_t offset) {
    pack::Bytes file = good;
    file.at(offset) ^= 1;
    return verdict_on(file);
  };
  EXPECT_EQ(flipped(nth_of_type(good, PT_LOAD, 1).p_offset + 5), "Streaming Hash Finalize error");
  EXPECT_TRUE(wait_for_log("Segment [1] failed to read or streamed SigVerify for libwitness_skel.so"));
  EXPECT_EQ(flipped(0), "bad elf magic in libwitness_skel.so");
  EXPECT_THAT(flipped(offsetof(Elf32_Ehdr, e_entry)), HasSubstr("segment 0 failed signature verification"));
  EXPECT_THAT(flipped(nth_of_type(good, PT_NOTE, 0).p_offset + 45), HasSubstr("failed hash verification"));
  EXPECT_EQ(flipped(pack::program_headers(good)[1].p_offset + 50),
            "signature verify start failed for libwitness_skel.so");
  EXPECT_FALSE(logged("the witness runs"));

  EXPECT_EQ(verdict_on(good), "opened");
  EXPECT_TRUE(wait_for_log("the witness runs"));
}

TEST_F(SigningTest, TheHashSegmentWhichNoHashCoversIsNeverLoaded) {
  pack::Bytes file = pack::sign(witness(), signer);
  Elf32_Phdr hashes = pack::program_headers(file)[1];
  hashes.p_type = PT_LOAD;
  hashes.p_vaddr = 0x20000;
  hashes.p_flags |= PF_R | PF_X;
  pack::store(file, sizeof(Elf32_Ehdr) + sizeof hashes, hashes);
  pack::sign_again(file, signer);
  EXPECT_EQ(verdict_on(file), "signature verify start failed for libwitness_skel.so");
}

TEST_P(DamagedLibrary, AFileCutShortIsRefusedAndLeaksNothing) {
  // With the hash segment in the header page, a cut reaches the segments before the signature.
  pack::Bytes good = pack::sign(witness(), signer);
  const pack::Bytes hashes_last = good;
  Elf32_Phdr hashes = pack::program_headers(good)[1];
  ASSERT_LE(hashes.p_filesz, 4096u - 400);
  std::copy_n(&hashes_last[hashes.p_offset], hashes.p_filesz, &good[400]);
  hashes.p_offset = 400;
  std::memcpy(&good[sizeof(Elf32_Ehdr) + sizeof hashes], &hashes, sizeof hashes);
  pack::sign_again(good, signer);
  ASSERT_EQ(verdict_on(good), "opened");

  const auto refuse_cuts = [&] {
    const auto cut = [&](const pack::Bytes& file, size_t size) {
      return verdict_on({file.begin(), file.begin() + size});
    };
    EXPECT_THAT(cut(good, nth_of_type(good, PT_LOAD, 2).p_offset + 8), HasSubstr("read failed"));
    for (const size_t size : {size_t{40}, size_t{100}, size_t{5000}, hashes_last.size() - 300}) {
      EXPECT_THAT(cut(hashes_last, size), testing::ContainsRegex("failed|Bad program|No program|Segment#0"))
          << size;
    }
  };
  refuse_cuts();
  const Usage before = usage();
  for (int round = 0; round < 30; ++round) refuse_cuts();
  // The pool keeps a few records, and a few workers with their stacks, however many loads there are.
  EXPECT_LT(usage().rpc_heap, before.rpc_heap + 1000);
  EXPECT_LT(usage().stack_pool, before.stack_pool + 100000);
  EXPECT_FALSE(wait_for_log("the witness runs", 2, {}));
}

TEST_F(SigningTest, AFileIsReadNoFurtherThanItIsMappedWhateverLengthIsClaimed) {
  const pack::Bytes file = pack::sign(witness(), signer);
  const apps::SharedBuffer first_page = shell().allocate(4096);
  std::memcpy(first_page.data(), file.data(), 4096);
  const int fd = shell().memory().open_fd(first_page);
  shell().memory().map(fd).result.check();

  const std::array answer = {fd, static_cast<int>(file.size())};
  shell().services().intercept([answer](const std::string& module, const apps::ReverseCall& call) {
    if (module != "apps_std" || call.method() != 36) return std::optional<apps::Result>();
    std::memcpy(call.outputs[0].data(), answer.data(), sizeof answer);
    return std::optional<apps::Result>(0);
  });
  EXPECT_THAT(shell().open_handle("witness").text, testing::StartsWith("read hash failed"));
}

TEST_F(SigningTest, AnApplicationThatRewritesTheImageDuringALoadNeverGetsItsCodeRun) {
  pack::Bytes file = pack::sign(witness(), signer);
  put(kWitnessFile, file);
  const apps::Module loader = shell().open("witness");
  apps::SharedBuffer shared = shell().allocate(file.size());
  const std::span image(reinterpret_cast<uint8_t*>(shared.data()), file.size());
  std::ranges::copy(file, image.begin());

  const std::atomic_ref<uint8_t> constant(image[find_in(file, "\x44\x33\x22\x11") - file.begin()]);
  const std::jthread vandal([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) constant ^= 0xff;
  });
  std::map<uint32_t, int> outcomes;
  while (outcomes[0] < 10 || outcomes[0x11223344] < 10) {
    uint32_t value = 1;
    ASSERT_TRUE(loader.invoke(2, {in(image), out(value)}).ok());
    ASSERT_THAT(value, testing::AnyOf(0, 0x11223344));
    ++outcomes[value];
  }
}

}  // namespace
}  // namespace kandrel::test
