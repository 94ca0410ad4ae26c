// Well-formed calls of the built-in interfaces, spoilt at random.

#include <map>
#include <random>

#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

// A call whose first input holds `scalars`.
struct Sample {
  uint32_t handle;
  uint32_t method;
  std::vector<uint32_t> scalars;
  std::vector<std::string> inputs;
  std::vector<size_t> outputs;
};

class Mutations : public SystemTest {
 protected:
  uint32_t below(size_t limit) { return random_() % limit; }

  std::vector<Sample> samples() {
    using namespace std::string_literals;
    const std::string uri = "file:///librpcversion1_skel.so?rpcversion1_skel_handle_invoke&_modver=1.0\0"s;
    const std::string page(16, '\1');
    const uint32_t version = shell().open_handle(uri).handle;
    old_style_ = shell().open_handle("olmi_current_process").handle;
    return {
        {0, 0, {static_cast<uint32_t>(uri.size()), 64}, {uri}, {8, 64}},
        {0, 1, {12345, 16}, {}, {4, 16}},
        {0, 3, {2, 1}, {"\2\0\0\0"s}, {}},
        {8, 2, {4, 0}, {"abc\0"s}, {8, 0}},
        {1, 0, {1}, {}, {}},
        {1, 10, {1, 5, 0, 0x4000, 0, 0, 16, 0}, {page, ""}, {8}},
        {1, 11, {1, 5, 0x1000, 0, 0x1000, 0}, {}, {}},
        {4, 5, {}, {}, {4}},
        {4, 6, {100}, {}, {}},
        {4, 8, {0, 2}, {"\2\0\0\0\3\0\0\0"s, "a\0"s, "bc\0"s}, {}},
        {4, 9, {0, 0}, {}, {}},
        {6, 0, {3}, {}, {}},
        {6, 1, {20}, {}, {160}},
        {9, 4, {300}, {}, {8, 300}},
        {version, 2, {32}, {}, {32}},
        {version, 4, {}, {}, {6}},
        {old_style_, 3, {}, {}, {4}},
    };
  }

  void spoil(std::span<uint8_t> bytes) {
    if (bytes.empty()) return;
    constexpr uint8_t kExtremes[] = {0, 1, 0x7f, 0x80, 0xff};
    uint8_t& byte = bytes[below(bytes.size())];
    byte = below(2) ? byte ^ 1 << below(8) : kExtremes[below(5)];
  }

  template <typename T>
  void spoil_value(T& value) {
    spoil({reinterpret_cast<uint8_t*>(&value), sizeof value});
  }

  void spoil(apps::RawCall call) {
    smq_invoke_msg& message = call.message;
    const size_t tables = call.header.empty() ? 0 : call.header.size() - 484;
    for (uint32_t left = below(4); left > 0; --left) {
      // clang-format off
      switch (below(9)) {
        case 0: spoil_value(message.sc); break;
        case 1: message.sc = (message.sc & 0xffffff) | below(20) << 24; break;
        case 2: spoil_value(message.handle); break;
        case 3: message.handle = below(11); break;
        case 4: spoil_value(message.page); break;
        case 5: below(2) ? spoil_value(message.form) : spoil_value(message.group); break;
        default: spoil(call.header.first(tables));
      }
      // clang-format on
    }
    if (is_off_limits(message.handle, message.sc >> 24 & 31)) message.sc |= 31 << 24;
  }

  // What ends the process, sets its panic list or waits for an event.
  bool is_off_limits(uint32_t handle, uint32_t method) const {
    if (handle == 4) return method == 2 || method == 7 || method == 11 || method == 12;
    if (handle == old_style_) return method == 0 || method == 5;
    return handle == 3 || handle == 5 || handle == 7;
  }

  apps::Result send_spoilt(Sample sample) {
    if (!sample.scalars.empty() && below(3) == 0) spoil_value(sample.scalars[below(sample.scalars.size())]);
    std::vector<apps::Argument> arguments;
    if (!sample.scalars.empty()) arguments.push_back(in(sample.scalars));
    for (const std::string& input : sample.inputs) arguments.push_back(in(input));
    std::vector<std::vector<uint8_t>> outputs;
    for (const size_t size : sample.outputs) arguments.push_back(out(outputs.emplace_back(size)));

    shell().set_thread_options({.form = below(2) ? HeaderForm::kWide : HeaderForm::kNarrow});
    return shell()
        .at(sample.handle)
        .invoke_raw(sample.method, arguments, [&](apps::RawCall call) { spoil(call); })
        .result;
  }

 private:
  std::mt19937 random_{20'000};
  uint32_t old_style_ = 0;
};

TEST_F(Mutations, AreAllAnswered) {
  settings.thread_groups = 8;
  settings.attributes = 1 << 2 | 1 << 10 | 1 << 11;  // CRCs, timings and the mapping log
  const auto all = samples();
  std::map<uint32_t, int> results;
  for (int number = 0; number < 10'000; ++number) {
    const apps::Result result = send_spoilt(all[below(all.size())]);
    ASSERT_FALSE(result == 0x8000040d && shell().at(4).invoke(31) != 0x80000414)
        << "the shell died of " << number;
    ++results[result.code()];
  }
  // The mutations reach every layer: the driver, the engine, the module table, the skeletons and the methods.
  for (const uint32_t code : {0x80000421U, 0x8000044dU, 0x8000043eU, 0x8000040eU, 0U}) {
    EXPECT_GT(results[code], 20) << std::hex << code;
  }
}

}  // namespace
}  // namespace kandrel::test
