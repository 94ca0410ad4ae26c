// What a call costs, from an application thread to a module and back.

#include <barrier>

#include "bench/system/round_trip.h"
#include "tests/modules/buffers.h"
#include "tests/modules/reverse.h"
#include "tests/support/test_modules.h"

namespace kandrel::bench {
namespace {

constexpr int kCalls = 5000;

struct Target {
  double time_calls(apps::Arguments arguments) const {
    return nanoseconds_each(kCalls, [&] { module.invoke(kBuffersIgnore, arguments).check(); });
  }

  apps::Shell shell{{.file_root = KANDREL_TEST_LIBRARIES}};
  apps::Module module = shell.open(test::module_uri("buffers"));
};

Measurement with_shared_buffer(const std::shared_ptr<Target>& target, size_t size) {
  return [target, buffer = std::make_shared<apps::SharedBuffer>(target->shell.allocate(size))] {
    return target->time_calls({apps::in(*buffer)});
  };
}

// The clock runs from when every thread has its dispatcher thread until the last has made its calls.
Measurement with_threads(const std::shared_ptr<Target>& target, int count) {
  return [=] {
    std::barrier line(count + 1);
    std::vector<std::jthread> threads;
    for (int made = 0; made < count; ++made) {
      threads.emplace_back([&] {
        target->module.invoke(kBuffersIgnore).check();
        line.arrive_and_wait();
        target->time_calls({});
        line.arrive_and_wait();
      });
    }
    line.arrive_and_wait();
    return nanoseconds_each(1, [&] { line.arrive_and_wait(); }) / (count * kCalls);
  };
}

const Row call("call", [] {
  return Sides{[target = std::make_shared<Target>()] { return target->time_calls({}); }, futex_round_trip()};
});

// One call of ours makes all the reverse calls, so its own cost does not show.
const Row reverse("reverse", [] {
  const auto target = std::make_shared<Target>();
  target->shell.offer("idle", {{0, [] {}}});
  return Sides{[target] {
                 const auto caller = target->shell.open(test::module_uri("reverse"));
                 const auto repeat = [&] { caller.call(kReverseRepeat, "idle", kCalls).check(); };
                 return nanoseconds_each(1, repeat) / kCalls;
               },
               futex_round_trip()};
});

const Row call_large("call_large", [] {
  const auto target = std::make_shared<Target>();
  return Sides{with_shared_buffer(target, 16 << 20), with_shared_buffer(target, 4 << 10)};
});

const Row call_threads("call_threads", [] {
  const auto target = std::make_shared<Target>();
  return Sides{with_threads(target, 4), with_threads(target, 1)};
});

}  // namespace
}  // namespace kandrel::bench
