// Keeps a shell's reverse calls for a test to look at, and answers chosen ones in their module's place.
#pragma once

#include <functional>

#include "host/apps/shell.h"

namespace kandrel::test {

class ReverseCalls {
 public:
  struct Call {
    // The words of its first input.
    std::vector<uint32_t> words() const {
      std::vector<uint32_t> all(inputs.at(0).size() / sizeof(uint32_t));
      std::memcpy(all.data(), inputs[0].data(), all.size() * sizeof(uint32_t));
      return all;
    }

    std::string text(size_t input, size_t offset = 0) const { return &inputs.at(input).at(offset); }

    uint32_t sc;
    uint32_t method;
    std::vector<std::string> inputs;
  };

  explicit ReverseCalls(apps::Shell& shell) {
    shell.services().intercept([state = state_](const std::string& module, const apps::ReverseCall& call) {
      const std::lock_guard guard(state->mutex);
      Call& kept = state->calls[module].emplace_back(Call{call.sc, call.method()});
      for (const auto input : call.inputs) kept.inputs.emplace_back(input.begin(), input.end());
      const Answer& answer = state->answers[{module, call.method()}];
      return answer ? answer(call) : std::nullopt;
    });
  }

  std::vector<Call> to(const std::string& module) const {
    const std::lock_guard guard(state_->mutex);
    return state_->calls[module];
  }

  // Without a result, the module answers again.
  void answer(const std::string& module, uint32_t method, std::optional<apps::Result> result) const {
    answer_with(module, method, [result](const apps::ReverseCall&) { return result; });
  }

  // Answers in the module's place, with what it writes into the outputs, whenever it gives a result. It runs
  // on the listener thread.
  using Answer = std::function<std::optional<apps::Result>(const apps::ReverseCall& call)>;
  void answer_with(const std::string& module, uint32_t method, Answer answer) const {
    const std::lock_guard guard(state_->mutex);
    state_->answers[{module, method}] = std::move(answer);
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::vector<Call>> calls;
    std::map<std::pair<std::string, uint32_t>, Answer> answers;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kandrel::test
