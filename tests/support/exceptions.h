// Lets a test see the exception that some code raises.
#pragma once

#include <gtest/gtest.h>

#include "platform/base/thread.h"
#include "port/vuro.h"

namespace kandrel::test {

// Runs `action` on a thread of its own, which stays stopped afterwards, with the caller as the process's
// exception handler. A process has only one exception, so this works once in a test.
template <typename Action>
vuro_exception_record exception_of(Action action) {
  const auto run = [](void* argument) {
    (*static_cast<Action*>(argument))();
    ADD_FAILURE() << "no exception was raised";
    vuro_exception_raise_nonfatal(-1);
  };
  vuro_thread_t thread = 0;
  vuro_exception_record record{};
  EXPECT_EQ(start_thread(thread, {.name = "faulting"}, run, &action), VURO_OK);
  vuro_exception_wait3(&record, sizeof record);
  return record;
}

}  // namespace kandrel::test
