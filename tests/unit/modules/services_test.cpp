#include <gmock/gmock.h>

#include "host/drivers/dispatch.h"
#include "platform/mod_table/mod_table.h"
#include "platform/perf/perf.h"
#include "platform/pls/pls.h"
#include "platform/rpc_version/rpc_version.h"
#include "tests/unit/modules/local_call.h"

namespace kandrel {
namespace {

using namespace std::string_literals;
using test::LocalCall;
using test::packed;
using test::unwritten;

// The buffers after a call that answers `expected`.
LocalCall call(uint32_t handle, uint32_t sc, const std::vector<std::string>& buffers, uint32_t expected = 0) {
  LocalCall made(sc, buffers);
  EXPECT_EQ(static_cast<uint32_t>(mod_table_invoke(handle, sc, made.pra())), expected) << std::hex << sc;
  return made;
}

class Counters : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pl_lib_init(_pl_gpls), 0);
    ASSERT_EQ(pl_lib_init(_pl_perf), 0);
    ASSERT_EQ(perf_init("aa", &oldest), 0);
    ASSERT_EQ(perf_init("bbb", &newest), 0);
  }
  void TearDown() override { pl_lib_deinit(_pl_perf); }

  PerfSlot oldest = nullptr;
  PerfSlot newest = nullptr;
};

TEST_F(Counters, ListTheirNamesNewestFirstAsFarAsTheyFit) {
  const std::pair<uint32_t, std::string> cases[] = {
      {8, "bbb\0aa\0#"s}, {5, "bbb\0a###"s}, {3, "bbb#####"}, {0, "########"}};
  for (const auto& [capacity, keys] : cases) {
    const LocalCall listed = call(6, 0x02010200, {packed(capacity), unwritten(8), unwritten(8)});
    EXPECT_EQ(listed.buffer(1), packed(7, 2));
    EXPECT_EQ(listed.buffer(2), keys);
  }
  EXPECT_EQ(call(9, 0x04010200, {packed(0), unwritten(8), ""}).buffer(1), packed(7, 2));
}

TEST_F(Counters, CountFromTheirEnabling) {
  EXPECT_EQ(static_cast<uint32_t>(perf_add_usec(oldest, 1)), 0x8000046b);
  call(6, 0x00010000, {packed(2)}, 0x80000401);
  call(6, 0x00010000, {packed(1)});
  EXPECT_EQ(newest, nullptr);
  EXPECT_EQ(perf_add_usec(oldest, 0xffffffff), 0);
  EXPECT_EQ(perf_add_usec(oldest, 2), 0);
  EXPECT_EQ(call(6, 0x01010100, {packed(3), unwritten(24)}).buffer(1),
            packed(0ULL, 0x100000001ULL) + unwritten(8));
  EXPECT_EQ(call(9, 0x03010100, {packed(1), unwritten(16)}).buffer(1), packed(0ULL) + unwritten(8));
  call(6, 0x01010100, {packed(2), unwritten(15)}, 0x8000040e);

  call(9, 0x02010000, {packed(1)});
  EXPECT_EQ(call(6, 0x01010100, {packed(2), unwritten(16)}).buffer(1), packed(0ULL, 0ULL));
  EXPECT_EQ(static_cast<uint32_t>(perf_init("again", &oldest)), 0x8000041d);
  EXPECT_EQ(static_cast<uint32_t>(perf_init("no slot", nullptr)), 0x8000041d);
}

int32_t open_version_service() {
  EXPECT_EQ(pl_lib_init(_pl_gpls), 0);
  EXPECT_EQ(pl_lib_init(_pl_rpcversion), 0);
  int32_t handle = 0;
  mod_table_open("file:///librpcversion1_skel.so?rpcversion1_skel_handle_invoke&_modver=1.0", &handle,
                 nullptr, 0, nullptr);
  return handle;
}

TEST(VersionService, TellsTheVersionAndTheSerialNumber) {
  const int32_t handle = open_version_service();
  EXPECT_THAT(call(handle, 0x02010100, {packed(200), unwritten(200)}).buffer(1).c_str(),
              testing::MatchesRegex("platform-([0-9]+\\.){3}[0-9]+;br=.+;cl=[0-9]+"));
  call(handle, 0x02010100, {packed(0), ""});
  EXPECT_EQ(call(handle, 0x03000100, {unwritten(5)}).buffer(0), packed(0x5eed1234, '#'));
}

TEST(VersionService, ShowsAMissingDriverOnlyInTheValues) {
  host::inject_fault({.device = "PLATFORM_ZOX_DRIVER", .method = 2});
  EXPECT_EQ(call(open_version_service(), 0x04000100, {unwritten(6)}).buffer(0),
            packed(0x80000550, uint16_t{0xffff}));
}

}  // namespace
}  // namespace kandrel
