#include "port/processor.h"
#include "tests/unit/maps/maps_fixture.h"

namespace kandrel::test {
namespace {

using MemoryRequests = MapsTest;

TEST_F(MemoryRequests, MapAnFdWhereTheCallerWantsIt) {
  ASSERT_EQ(mem_map(7, 3), 0U);
  ZEB_mem_request_record map{
      .type = 3,
      .map_fd = {
          .wanted = 0x50000000, .length = 0x100, .prot = 0x23, .fd = 7, .offset = 0xfffffff8, .address = 1}};
  EXPECT_EQ(code(kandrel_process_memory_request(&map)), 0x8000044c);
  EXPECT_EQ(map.map_fd.address, 1U);
  map.map_fd.offset = 0x100000020;
  ASSERT_EQ(kandrel_process_memory_request(&map), 0);
  EXPECT_EQ(map.map_fd.address, 0x50000020U);
  EXPECT_EQ(validated.back().mode, 6);

  ZEB_mem_request_record unmap{.type = 4, .unmap = {0x50000020, 0x100}};
  EXPECT_EQ(kandrel_process_memory_request(&unmap), 0);
  EXPECT_EQ(code(kandrel_process_memory_request(&unmap)), 0x80000448);
}

TEST_F(MemoryRequests, MapProtectAndUnmapMemoryOfTheRtos) {
  ZEB_mem_request_record map{.type = 5, .map_rtos = {.length = 0x2000, .selector = 2}};
  ASSERT_EQ(kandrel_process_memory_request(&map), 0);
  const uintptr_t address = map.map_rtos.address;
  EXPECT_EQ(ZEB_mem_mprotect(pointer_to(address), 0x2000, 3), 0);
  EXPECT_TRUE(port::is_readable(address, 0x2000));
  EXPECT_EQ(code(ZEB_mem_mprotect(pointer_to(address + 1), 0x1000, 3)), 0x80000401);

  ZEB_mem_request_record unmap{.type = 6, .unmap = {address, 0x2000}};
  EXPECT_EQ(kandrel_process_memory_request(&unmap), 0);
  EXPECT_EQ(code(kandrel_process_memory_request(&unmap)), 0x8000055b);
}

TEST_F(MemoryRequests, ThatCannotBeServedWriteNothing) {
  const LogCapture log;
  ZEB_mem_request_record huge{.type = 5, .map_rtos = {.length = uint64_t{1} << 40, .address = 1}};
  EXPECT_EQ(code(kandrel_process_memory_request(&huge)), 0x8000055a);
  EXPECT_EQ(huge.map_rtos.address, 1U);
  ZEB_mem_request_record other{.type = 2};
  EXPECT_EQ(code(kandrel_process_memory_request(&other)), 0x80000414);
  EXPECT_TRUE(log.contains("(Vuro Error 0): kandrel_process_memory_request failed for request id 2"));
  ZEB_mem_request_record info{.type = 7, .fd_info = {.fd = 0}};
  EXPECT_EQ(code(kandrel_get_fd_info(&info)), 0x8000044f);
}

}  // namespace
}  // namespace kandrel::test
