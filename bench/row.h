// A benchmark row compares a cost of ours with a baseline that is measured in the same run.
#pragma once

#include <chrono>
#include <functional>

namespace kandrel::bench {

// One run of one side. Answers nanoseconds for each operation.
using Measurement = std::function<double()>;

struct Sides {
  Measurement ours;
  Measurement baseline;
};

// Define one at namespace scope to add a row. `prepare` is called only when the row is run, and whatever its
// two measurements capture lives until the row is printed.
struct Row {
  Row(const char* name, std::function<Sides()> prepare);
};

template <typename Operation>
double nanoseconds_each(int count, Operation&& operation) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) operation();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
}

}  // namespace kandrel::bench
