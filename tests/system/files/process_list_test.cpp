#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

class ProcessList : public SystemTest {
 protected:
  ProcessList() { settings.other_processes = {{"audio", 50, 500}, {"a very long name", 60, 600}}; }

  apps::Result list(uint32_t offered, size_t name_buffers) {
    const std::vector<uint32_t> lengths(offered, sizeof names[0]);
    std::vector buffers = {in(offered), in(lengths), out(count), out(ids)};
    for (size_t index = 0; index < name_buffers; ++index) buffers.push_back(out(names[index]));
    return shell().open("olmi_ps").invoke(0, buffers);
  }

  uint32_t count = 0;
  uint32_t ids[5][2] = {};
  char names[5][8] = {};
};

TEST_F(ProcessList, FillsAnEntryForEachProcessOrRefuses) {
  EXPECT_EQ(list(2, 2), 0x8000040e);
  EXPECT_EQ(list(0, 0), 0x8000040e);
  EXPECT_EQ(list(5, 4), 0x8000040e);
  EXPECT_EQ(list(4, 5), 0x8000040e) << "a name buffer to spare";
  EXPECT_EQ(count, 0U);

  ASSERT_EQ(list(5, 5), 0);
  EXPECT_EQ(count, 3U);
  EXPECT_THAT(ids[1], ::testing::ElementsAre(50, 500));
  EXPECT_STREQ(names[2], "a very ");
  EXPECT_STREQ(names[3], "");
}

TEST_F(ProcessList, ReturnsTheRecordsBackToBack) {
  const auto service = shell().open("olmi_ps");
  std::string records(216, '\0');
  EXPECT_EQ(service.call(1, out(std::span(records).first(200)), out(count)), 0x8000040e);
  ASSERT_EQ(service.call(1, out(records), out(count)), 0);
  EXPECT_EQ(count, 3U);
  EXPECT_STREQ(&records[144], "a very long name");
  EXPECT_EQ(records[144 + 64], 60);
}

}  // namespace
}  // namespace kandrel::test
