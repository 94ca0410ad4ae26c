#include "platform/exports/mapping.h"

#include "tests/support/exceptions.h"
#include "tests/unit/platform/fixture.h"

namespace kandrel::test {
namespace {

// Stands where the driver does: keeps each mapping record as it was sent, and grants `kGranted`.
class MappingCalls : public PlatformFixture {
 protected:
  static constexpr uint64_t kGranted = 0x70000000;

  MappingCalls() {
    host::set_journal([this](const JournalEntry& call) {
      if (call.method != 288 && call.method != 293) return;
      auto* words = pointer_to<uint32_t>(call.words.at(0));
      record.assign(words, words + 12);
      words[10] = kGranted;
    });
  }

  Words record;
  uint64_t granted = 1;
};

TEST_F(MappingCalls, SendTheirRecords) {
  refuse(288, 0);
  refuse(293, 0);
  EXPECT_EQ(kandrel_mmap_validate(-1, 0x0500000000001000, 0, 0x100002000, 0x11, 7, 3, &granted), 0);
  EXPECT_THAT(record, ElementsAre(0xffffffff, 0, 0x1000, 0x05000000, 0, 0, 0x2000, 1, 0x70003, 0x11, 0, 0));
  EXPECT_EQ(granted, kGranted);

  EXPECT_EQ(kandrel_munmap_va(9, 0x70000000, 0x3000), 0);
  EXPECT_THAT(record, ElementsAre(9, 0, 0, 0, 0x70000000, 0, 0x3000, 0, 0, 0, 0, 0));
}

TEST_F(MappingCalls, AnotherAddressThanTheOneAskedForIsAnErrorButIsReported) {
  refuse(288, 0);
  EXPECT_EQ(kandrel_mmap_validate(9, 0x1000, kGranted, 4096, 1, 7, 3, &granted), 0);
  granted = 1;
  EXPECT_EQ(kandrel_mmap_validate(9, 0x1000, 0x60000000, 4096, 1, 7, 3, &granted), code(0x80000465));
  EXPECT_EQ(granted, kGranted);
  EXPECT_THAT(log.messages(3),
              ElementsAre("Error 0x80000465: kandrel_mmap_validate failed for fd 9, iova 0x1000, "
                          "dsp_va 0x60000000 size 4096, flags 0x1, mode 0x7, perm 0x3"));
}

TEST_F(MappingCalls, OnlyTheShellsOwnCodesPassThePanicCheck) {
  crash_on(0x8000040e);
  refuse(288, code(0x8000040e));
  refuse(293, code(0x8000040e));
  EXPECT_EQ(kandrel_mmap_validate(9, 0x1000, 0, 4096, 0, 7, 3, &granted), code(0x8000040e));
  EXPECT_EQ(granted, 1U);
  EXPECT_EQ(kandrel_munmap_va(9, 0x5000, 16), code(0x8000040e));
  EXPECT_TRUE(log.contains("Error 0x8000040e: kandrel_munmap_va failed to unmap reserved VA 0x5000 len 16"));

  EXPECT_EQ(exception_of([] { kandrel_mmap_validate(9, 0x1000, 0, 4096, 0, 7, 3, nullptr); }).cause & 0xff,
            8U);
}

using LoaderMappings = PlatformFixture;

TEST_F(LoaderMappings, DirectAndSharedMappingsAreRefusedWithoutTheDriver) {
  uint64_t address = 1;
  const port::rtld_map_desc shared{.mode = 0x802};
  EXPECT_EQ(kandrel_mmap(-1, &address, 0x1000, 0x20, 7, 3, 0), code(0x80000414));
  EXPECT_EQ(address, 1U);
  EXPECT_EQ(kandrel_munmap(5, 0x2000, 32), code(0x80000414));
  EXPECT_EQ(address_of(rtld_mmap_shared_zox(nullptr, 4096, 3, 0, -1, 0, nullptr)), 0xffffffff);
  EXPECT_EQ(rtld_munmap_shared_zox(&address, 8, &shared), code(0x8000046c));
  EXPECT_THAT(
      log.messages(3),
      ElementsAre("Error: userPD not allowed to call kandrel_mmap, iova 0x1000, size 0x20, handle 0xffffffff",
                  "Error: userPD not allowed to call kandrel_munmap, va 0x2000, size 32, handle 0x5"));
  EXPECT_THAT(journal.all(), IsEmpty());
}

TEST_F(LoaderMappings, SendTheLoadersRecords) {
  for (const uint32_t method : {284, 291, 300, 301}) refuse(method, 5);
  const port::rtld_map_desc desc{.mode = 2};
  port::preload_request request{};
  port::preload_data data{.pHdrs = pointer_to(0x1000), .seg_info = pointer_to(0x2000)};

  EXPECT_EQ(map_and_get_preload_data_zox(&request, &data), 5);
  EXPECT_THAT(last(291).words, ElementsAre(address_of(&request), address_of(&data), 0x2000, 0x1000));
  EXPECT_EQ(rtld_munmap_shared_zox(pointer_to(0x3000), 8192, &desc), 5);
  EXPECT_THAT(last(284).words, ElementsAre(0x3000, 8192, address_of(&desc)));
  EXPECT_EQ(rtld_map_shell_symtab_zox(pointer_to(0x40)), 5);
  EXPECT_THAT(last(300).words, ElementsAre(0x40));
  EXPECT_EQ(rtld_unmap_shell_symtab_zox(pointer_to(0x50)), 5);
  EXPECT_THAT(last(301).words, ElementsAre(0x50));
  EXPECT_EQ(kandrel_set_rtld_debug_addr(pointer_to(0x60)), 0);
  EXPECT_THAT(last(282).words, ElementsAre(0x60));
  EXPECT_THAT(log.messages(3), ElementsAre("Error 0x5: rtld_munmap_shared_zox failed",
                                           "Error 0x5: rtld_map_shell_symtab_zox failed",
                                           "Error 0x5: rtld_unmap_shell_symtab_zox failed"));
}

}  // namespace
}  // namespace kandrel::test
