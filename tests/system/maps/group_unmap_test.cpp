// Mappings that the application makes and ends through the process group's 64-bit calls.
#include <unistd.h>

#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

constexpr uint32_t kMmap64 = 4;
constexpr uint32_t kMunmap64 = 5;
constexpr uint32_t kPage = 4096;

using GroupUnmap = SystemTest;

TEST_F(GroupUnmap, EndsTheMappingItNamesOnceAndRefusesWhatNoMappingCovers) {
  const apps::Interface group = shell().at(1);
  const int pgid = getpid();
  EXPECT_EQ(group.call(kMunmap64, pgid, uint64_t{0x10000}, uint64_t{kPage}), 0x80000448);

  const apps::SharedBuffer buffer = shell().allocate(2 * kPage);
  const std::array<uint64_t, 2> page{buffer.pages().addr, 2 * kPage};
  uint64_t address = 0;
  ASSERT_EQ(group.call(kMmap64, pgid, 0U, uint64_t{0}, in(std::as_bytes(std::span(page))), out(address)), 0);
  ASSERT_NE(address, 0U);
  EXPECT_EQ(group.call(kMunmap64, pgid, address, uint64_t{2 * kPage}), 0);
  EXPECT_EQ(group.call(kMunmap64, pgid, address, uint64_t{2 * kPage}), 0x80000448);
}

}  // namespace
}  // namespace kandrel::test
