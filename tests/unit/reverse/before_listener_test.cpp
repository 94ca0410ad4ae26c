// What callers see while no listener is there.

#include <gtest/gtest.h>
#include <kandrel/system.h>

#include <future>

#include "host/vuro/thread_control.h"
#include "platform/apps_mem/apps_mem.h"
#include "platform/kandrel_process/default_listener.h"
#include "platform/listener/listener.h"

namespace kandrel {
namespace {

TEST(BeforeTheListener, ReverseCallsFailAtOnce) {
  EXPECT_EQ(remote_handle_invoke(1, 0, nullptr), OBU_CODE(0x8000046b));
  EXPECT_EQ(remote_handle64_invoke(0x100000001, 0, nullptr), OBU_CODE(0x8000042c));
  EXPECT_EQ(apps_mem_request_unmap(1, 1), OBU_CODE(0x8000042c));
}

TEST(BeforeTheListener, TheWaitForItEndsWithItsRegistrationOrACancellation) {
  host::cancel_wait(vuro_thread_get_id());
  EXPECT_EQ(ZEB_rfs_wait(), OBU_CODE(0x80000563));

  auto wait = std::async(std::launch::async, ZEB_rfs_wait);
  remote_arg extra{};
  EXPECT_EQ(olmi_default_listener1_skel_handle_invoke(0, 0x02010000, &extra), OBU_CODE(0x8000040e));
  EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(olmi_default_listener1_skel_handle_invoke(0, 0x02000000, nullptr), 0);
  EXPECT_EQ(wait.get(), 0);
  EXPECT_EQ(ZEB_rfs_wait(), 0);
}

}  // namespace
}  // namespace kandrel
