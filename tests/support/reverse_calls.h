// Keeps a shell's reverse calls for a test to look at, and answers chosen ones in their module's place.
#pragma once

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
      return state->answers[{module, call.method()}];
    });
  }

  std::vector<Call> to(const std::string& module) const {
    const std::lock_guard guard(state_->mutex);
    return state_->calls[module];
  }

  // Without a result, the module answers again.
  void answer(const std::string& module, uint32_t method, std::optional<apps::Result> result) const {
    const std::lock_guard guard(state_->mutex);
    state_->answers[{module, method}] = result;
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::vector<Call>> calls;
    std::map<std::pair<std::string, uint32_t>, std::optional<apps::Result>> answers;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kandrel::test
