// The island heaps, the preload list, and what the loader makes of a driver's answer.

#include <gmock/gmock.h>

#include <functional>

#include "host/drivers/driver.h"
#include "host/vuro/island.h"
#include "platform/kandrel_dsp/src/preload_status.h"
#include "platform/rtld/map_object.h"
#include "platform/rtld_uimg_mem/island_memory.h"
#include "port/processor.h"
#include "tests/support/driver_journal.h"
#include "tests/support/log_capture.h"
#include "tests/support/plain_loader_hooks.h"

namespace kandrel::test {
namespace {

constexpr char kPlatform[] = "PLATFORM_ZOX_DRIVER";

// Null when it is refused.
uint8_t* take_data(size_t size) {
  void* address = nullptr;
  void* writable = nullptr;
  const int answer = rtld_uimg_mem_rw_malloc(size, &address, &writable);
  EXPECT_EQ(answer, address != nullptr ? 0 : 1);
  EXPECT_EQ(address, writable);
  return static_cast<uint8_t*>(address);
}

TEST(IslandHeap, TakesTheBestFitAndJoinsWhatIsGivenBack) {
  std::vector<uint8_t*> blocks;
  for (const size_t size : {64, 5, 32, 4, 32, 4}) blocks.push_back(take_data(size));
  EXPECT_EQ(blocks[2] - blocks[1], 8);
  for (const int index : {4, 0, 2}) rtld_uimg_mem_rw_free(blocks[index]);
  EXPECT_EQ(take_data(20), blocks[2]);
  EXPECT_EQ(take_data(32), blocks[4]);
  for (const size_t size : {0u, 140u * 1024, 0xfffffffeu}) EXPECT_EQ(take_data(size), nullptr) << size;

  const LogCapture log;
  rtld_uimg_mem_rw_free(blocks[0]);
  EXPECT_TRUE(log.contains("uimg rw heap: invalid ptr"));
  for (const int index : {3, 1, 5, 2, 4}) rtld_uimg_mem_rw_free(blocks[index]);
  EXPECT_EQ(take_data(140 * 1024), blocks[0]);
  std::memset(blocks[0], 1, 140 * 1024);
  EXPECT_EQ(rtld_uimg_mem_rw_mprotect(blocks[0], 4, 3, nullptr), 0);
  EXPECT_EQ(rtld_uimg_mem_rw_mprotect(blocks[0], 4, 1, nullptr), -1);
}

TEST(IslandHeap, CodeIsWrittenThroughAnAliasThatGoesWithTheLastWriter) {
  void* const whole_pool = rtld_umman_mmap(nullptr, 1 << 20, 3, 0x1000, -1, 0, nullptr);
  void *first = nullptr, *second = nullptr, *alias = nullptr;
  const LogCapture log;
  EXPECT_EQ(rtld_uimg_mem_rx_malloc(8, &first, &alias), 1);
  EXPECT_THAT(log.messages(3), testing::ElementsAre("rx malloc: rx region_create failed",
                                                    "init failed rx 0 rw 0 pa 0", "umalloc rx_init failed"));
  ASSERT_EQ(rtld_umman_munmap(whole_pool, 1 << 20, nullptr), 0);

  ASSERT_EQ(rtld_uimg_mem_rx_malloc(8, &first, &alias), 0);
  ASSERT_EQ(rtld_uimg_mem_rx_malloc(6, &second, &alias), 0);
  EXPECT_NE(alias, second);
  rtld_uimg_mem_rx_mprotect(first, 8, 5, nullptr);
  std::memcpy(alias, "\xb8\x2a\0\0\0\xc3", 6);  // mov eax, 42; ret
  rtld_uimg_mem_rx_mprotect(second, 6, 5, nullptr);
  EXPECT_FALSE(port::is_readable(address_of(alias), 1));
  EXPECT_EQ(reinterpret_cast<int (*)()>(second)(), 42);

  rtld_uimg_mem_rx_free(first);
  void* again = nullptr;
  ASSERT_EQ(rtld_uimg_mem_rx_malloc(8, &again, &alias), 0);
  EXPECT_EQ(again, first) << "a freed block is handed out again";
  rtld_uimg_mem_rx_mprotect(again, 8, 5, nullptr);
  rtld_uimg_mem_rx_free(alias);
  EXPECT_THAT(log.messages(3).back(), testing::StartsWith("uimg rx heap: invalid ptr"));
  EXPECT_EQ(reinterpret_cast<int (*)()>(second)(), 42) << "a bad free changes nothing";
}

TEST(PreloadList, IsFetchedUntilItArrivesAndMatchesByPrefix) {
  host::settings().preloaded = {{"libA.so", {}}, {"libpart", {}}};
  host::inject_fault({.device = kPlatform, .method = 289, .times = 1});
  const DriverJournal journal;
  EXPECT_FALSE(get_preload_status("libA.so"));
  for (const char* name : {"libA.so", "./libA.so", "libpartial.so"})
    EXPECT_TRUE(get_preload_status(name)) << name;
  for (const char* name : {"libA", "lib/libA.so"}) EXPECT_FALSE(get_preload_status(name)) << name;
  EXPECT_EQ(journal.calls(kPlatform, 289).size(), 2u);
}

TEST(PreloadList, ADriverWithoutOneIsAskedOnce) {
  const LogCapture log;
  const DriverJournal journal;
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(get_preload_status("libA.so"));
  EXPECT_THAT(log.messages(3), testing::ElementsAre("get_preload_status failed with error 0x8000046b"));
  EXPECT_EQ(journal.calls(kPlatform, 289).size(), 1u);
}

struct Answer {
  elf::Header header{.e_phoff = 52};
  std::vector<elf::ProgramHeader> segments = {{elf::SegmentType::kLoad, 0, 0x1000, 0, 4, 8},
                                              {elf::SegmentType::kDynamic, 0, 0x1000}};
  uint32_t segment_count = 1;
};

TEST(PreloadAnswer, MustStayInsideItsBuffersOrTheImageGoesBackOnce) {
  static Answer answer;
  static uint8_t image[16];
  static int released;
  _rtld_vtbl = plain_loader_hooks();
  _rtld_vtbl.preload_status = [](auto) { return true; };
  _rtld_vtbl.check_arch = [](uint32_t flags) { return flags == 0 ? 1 : 0; };
  _rtld_vtbl.check_version = [](auto...) { ADD_FAILURE() << "a preloaded library has no version check"; };
  _rtld_vtbl.shared_munmap = [](auto...) { return ++released, 0; };
  _rtld_vtbl.preload_data = [](port::preload_request* request, port::preload_data* data) {
    EXPECT_EQ(std::string(request->name, request->name_length), "libA.so");
    answer.header.e_phnum = answer.segments.size();
    std::memcpy(data->pHdrs, &answer.header, 52);
    std::memcpy(static_cast<uint8_t*>(data->pHdrs) + 52, answer.segments.data(), 32 * answer.segments.size());
    *data = {data->pHdrs,      0, 0x1000, sizeof image, data->seg_info, 0, answer.segment_count,
             address_of(image)};
    return 0;
  };
  const auto map = [] { return ObjectPtr(_rtld_map_object("./libA.so", "no file", 7, RTLD_NOW)); };
  std::fill(std::begin(image), std::end(image), 9);
  EXPECT_TRUE(map());
  EXPECT_THAT((std::array{image[3], image[4], image[7], image[8]}), testing::ElementsAre(9, 0, 0, 9));

  const char* const bad = "Failed to map and get preload data for libA.so";
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[] { answer.segment_count = 11; }, bad},
      {[] { answer.segment_count = 10, answer.segments.resize(12, answer.segments[0]); }, bad},
      {[] { answer.segment_count = 0, answer.header.e_flags = 1; }, bad},
      {[] { answer.header.e_phoff = 4096 - 63; }, bad},
      {[] { answer.segments[0].p_memsz = 17; }, bad},
      {[] { answer.header.e_flags = 1; }, "Failed to perform version check during preload."},
      {[] { answer.segments.pop_back(); }, "no dynamic segment found in libA.so"},
  };
  for (const auto& [spoil, reason] : cases) {
    answer = {};
    released = 0;
    spoil();
    const LogCapture log;
    EXPECT_FALSE(map());
    EXPECT_EQ(log.messages(3).at(0), reason);
    EXPECT_EQ(released, 1);
  }
}

}  // namespace
}  // namespace kandrel::test
