// The shell's side of the listener interface, with the test's own thread as the application's listener.

#include <future>

#include "tests/modules/reverse.h"
#include "tests/probes/memory_probe.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using namespace std::string_literals;
using apps::Result;
using ::testing::ElementsAre;

struct Request {
  Result result;
  uint32_t ctx = 0, handle = 0, sc = 0, length = 0;
  std::string stream;
};

std::string word(uint32_t value) { return {reinterpret_cast<const char*>(&value), sizeof value}; }

class Listener : public SystemTest {
 protected:
  // The real listener loads the libraries, and is then kept in a call that nobody waits for any more. This
  // thread's first call makes it a listener, so others make all other calls.
  void start(uint32_t handle = 3) {
    handle_ = handle;
    first_method_ = handle == 7 ? 2 : 0;
    ASSERT_EQ(shell().at(handle).invoke(first_method_ + 3), 0);
    elsewhere([&] {
      module_ = open_module("reverse");
      canceller_ = open_probe("cancel");
      collectors_ = open_probe("memory_probe");
      MemoryState settled;
      collectors_->call(kProbeState, out(settled)).check();
    }).get();

    const auto park = [this](const apps::ReverseCall& call) {
      parked_.set_value(call.caller);
      released_.get_future().wait();
    };
    shell().offer("park", {{0, park}});
    auto parking = elsewhere([&] { return module().call(kReverseRepeat, "park", 1); });
    cancel(parked_.get_future().get());
    ASSERT_EQ(parking.get(), -1);
  }

  void TearDown() override {
    released_.set_value();
    SystemTest::TearDown();
  }

  void cancel(uint32_t thread) {
    EXPECT_EQ(elsewhere([&] { return canceller_->call(0, thread); }).get(), 0);
  }

  template <typename Action>
  static std::future<std::invoke_result_t<Action>> elsewhere(Action action) {
    return std::async(std::launch::async, action);
  }

  const apps::Module& module() { return *module_; }

  Result reverse_call(uint32_t method, std::vector<apps::Argument> buffers = {}) {
    const uint32_t target[] = {0x55, method};
    buffers.insert(buffers.begin(), in(target));
    return module().invoke(kReverseForward, buffers);
  }

  std::future<Result> post(uint32_t method, const std::vector<apps::Argument>& buffers = {}) {
    return elsewhere([=, this] { return reverse_call(method, buffers); });
  }

  Request next(uint32_t ctx = 0, int32_t result = 0, const std::string& answer = {}, size_t capacity = 64) {
    Request got{.stream = std::string(capacity, '.')};
    got.result = shell().at(handle_).call(first_method_ + 4, ctx, result, in(answer), out(got.ctx),
                                          out(got.handle), out(got.sc), out(got.stream), out(got.length));
    return got;
  }

  Request fetch_again(uint32_t offset, size_t capacity) {
    Request got{.stream = std::string(capacity, '.')};
    got.result = shell().at(handle_).call(first_method_ + 5, 0xbad, offset, out(got.stream), out(got.length));
    return got;
  }

  // An answer returns only with the next request, which the exit then fails.
  void answer_last(uint32_t ctx, int32_t result = 0, const std::string& answer = {}) {
    auto last = post(30);
    EXPECT_EQ(next(ctx, result, answer).sc, 0x1e000000U);
    EXPECT_EQ(elsewhere([&] { return shell().request_exit(); }).get(), 0);
    EXPECT_EQ(last.get(), 0x8000040d);
    EXPECT_TRUE(ending().clean());
  }

 private:
  uint32_t handle_ = 3;
  uint32_t first_method_ = 0;
  std::optional<apps::Module> module_, canceller_, collectors_;
  std::promise<uint32_t> parked_;
  std::promise<void> released_;
};

class EitherListener : public Listener, public ::testing::WithParamInterface<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Handle, EitherListener, ::testing::Values(3, 7));

TEST_P(EitherListener, DeliversAStreamThroughAnyWindow) {
  start(GetParam());
  EXPECT_EQ(fetch_again(0, 8).result, 0x80000433);
  const std::string none, three = "abc", five = "12345";
  std::string output(16, '-');
  auto call = post(9, {in(none), in(three), in(five), out(output)});

  const std::string whole = word(0) + word(3) + "abc" + word(5) + "." + "12345" + word(16);
  const Request request = next(0, 0, {}, 13);
  EXPECT_THAT((std::array{request.handle, request.sc, request.length}), ElementsAre(0x55, 0x09030100, 25));
  EXPECT_EQ(request.stream, whole.substr(0, 13));
  EXPECT_EQ(fetch_again(13, 14).stream, whole.substr(13) + "..");
  EXPECT_EQ(fetch_again(0xfffffffe, 4).stream, "....");
  EXPECT_EQ(fetch_again(25, 4).length, 25U);

  answer_last(request.ctx, 0, word(16) + "pad." + "sixteen bytes...");
  EXPECT_EQ(call.get(), 0);
  EXPECT_EQ(output, "sixteen bytes...");
}

TEST_F(Listener, ASpoiledAnswerFailsTheCallAndStaysInsideItsBuffers) {
  const struct {
    const char* what;
    int32_t result;
    std::string stream;
    uint32_t expected;
    const char* memory;
  } cases[] = {
      {"no length", 0, "\4\0"s, 0x8000046d, "------"},
      {"length too large", 0, word(5) + "pad.abcde", 0x8000046d, "------"},
      {"length too small", 0, word(3) + "pad.abc", 0x8000046d, "------"},
      {"length that wraps", 0, word(0xfffffffc) + "pad.abcd", 0x8000046d, "------"},
      {"one byte short", 0, word(4) + "pad.abc", 0x8000046d, "-abc--"},
      {"failure", 77, word(4) + "pad.abcd", 77, "------"},
      {"bytes to spare", 0, word(4) + "pad.abcdefgh", 0, "-abcd-"},
  };
  start();
  const apps::SharedBuffer memory = shell().allocate(7);
  auto filler = post(0);
  uint32_t ctx = next().ctx;
  for (const auto& c : cases) {
    std::fill_n(memory.data(), 6, '-');
    auto call = post(1, {out(memory.as().subspan(1, 4))});
    ctx = next(ctx).ctx;
    filler = post(0);
    ctx = next(ctx, c.result, c.stream).ctx;
    EXPECT_EQ(call.get(), c.expected) << c.what;
    EXPECT_STREQ(memory.as<char>().data(), c.memory) << c.what;
  }
  answer_last(ctx);
  EXPECT_TRUE(logged("Error 8000044d: LISTENER unpack out bufs failed"));
}

TEST_F(Listener, AStaleAnswerIsRefusedAndTheCallWaitsForTheRightOne) {
  start();
  ASSERT_EQ(elsewhere([&] { return shell().set_panic_codes({0x80000440}); }).get(), 0);
  std::string output = "--";
  auto call = post(1, {out(output)});
  const uint32_t ctx = next().ctx;
  EXPECT_EQ(next(ctx + 1, 0, word(2) + "pad.no").result, 0x80000440);
  EXPECT_EQ(fetch_again(0, 4).stream, word(2));
  ASSERT_EQ(elsewhere([&] { return shell().set_panic_codes({1}); }).get(), 0);
  answer_last(ctx, 0, word(2) + "pad.ok");
  EXPECT_EQ(call.get(), 0);
  EXPECT_EQ(output, "ok");
}

TEST_F(Listener, TheLateAnswerOfACancelledCallDoesNotServeTheNextOfItsThread) {
  start();
  std::string first = "--", second = "--";
  std::promise<Result> cancelled;
  auto calls = elsewhere([&] {
    cancelled.set_value(reverse_call(1, {out(first)}));
    return reverse_call(2, {out(second)});
  });
  const uint32_t ctx = next().ctx;
  cancel(ctx);
  EXPECT_EQ(cancelled.get_future().get(), -1);
  while (!fetch_again(0, 4).result.ok()) std::this_thread::yield();

  EXPECT_EQ(next(ctx, 0, word(2) + "pad.1!").result, 0x80000440);
  EXPECT_EQ(next().sc, 0x02000100U);
  answer_last(ctx, 0, word(2) + "pad.2!");
  EXPECT_EQ(calls.get(), 0);
  EXPECT_EQ(first + second, "--2!");
}

TEST_F(Listener, ASecondCallWaitsUntilTheFirstIsComplete) {
  start();
  ASSERT_EQ(elsewhere([&] { return shell().set_logging(1 << 17); }).get(), 0);
  const std::string one = "1", two = "2";
  auto first = post(1, {in(one)});
  const uint32_t ctx = next().ctx;
  auto second = post(2, {in(two)});
  ASSERT_TRUE(wait_for_log("start remote_handle_invoke", 2));
  EXPECT_EQ(fetch_again(8, 1).stream, "1");

  const Request following = next(ctx, 11);
  EXPECT_EQ(following.stream[8], '2');
  answer_last(following.ctx, 22);
  EXPECT_EQ(first.get(), 11);
  EXPECT_EQ(second.get(), 22);
}

TEST_F(Listener, TheExitReleasesEveryListenerThread) {
  settings.journal = true;
  settings.listener = false;
  shell();
  std::vector<std::future<Result>> waits(3);
  for (auto& wait : waits) wait = elsewhere([&] { return next().result; });
  queue_calls(0x111, 3);
  EXPECT_EQ(shell().request_exit(), 0);
  for (auto& wait : waits) EXPECT_EQ(wait.get(), 0x8000040d);
  EXPECT_TRUE(ending().clean());
}

TEST_F(Listener, RetiredMethodsAreCheckedBeforeTheyAreRefused) {
  const apps::Interface listener = shell().at(3);
  const uint32_t counts[] = {0, 0, 1, 1, 1, 0}, one_buffer[] = {0, 1}, four[] = {4}, five[] = {5};
  uint32_t scalars[3], buffer = 0;
  const auto next_invoke = [&](const auto& lengths, const std::vector<apps::Argument>& spare = {}) {
    std::vector arguments = {in(counts),   in(lengths), in(buffer),  in(four),
                             out(scalars), out(buffer), out(buffer), out(buffer)};
    arguments.insert(arguments.end(), spare.begin(), spare.end());
    return listener.invoke(0, arguments);
  };
  EXPECT_EQ(next_invoke(four), 0x80000414);
  EXPECT_EQ(next_invoke(five), 0x8000040e);
  EXPECT_EQ(next_invoke(four, {in(buffer)}), 0x8000040e) << "an input to spare";
  EXPECT_EQ(next_invoke(four, {out(buffer)}), 0x8000040e) << "an output to spare";
  EXPECT_EQ(listener.invoke(1, {in(one_buffer), in(four), out(buffer)}), 0x80000414);
  EXPECT_EQ(listener.invoke(1, {in(one_buffer), in(four)}), 0x8000040e);
  EXPECT_EQ(listener.invoke(1, {in(one_buffer), in(four), in(buffer), out(buffer)}), 0x8000040e);
  EXPECT_EQ(listener.invoke(1, {in(one_buffer), in(four), out(buffer), out(buffer)}), 0x8000040e);
  EXPECT_EQ(listener.invoke(2), 0x80000414);
}

}  // namespace
}  // namespace kandrel::test
