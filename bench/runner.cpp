// Without an argument, lists the rows of this program. With the name of one, measures and prints it.

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/row.h"

namespace kandrel::bench {
namespace {

constexpr int kRuns = 9;

std::map<std::string, std::function<Sides()>>& rows() {
  static std::map<std::string, std::function<Sides()>> all;
  return all;
}

double median(std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  return figures[figures.size() / 2];
}

// The sides take turns, so that a machine that changes pace slows both.
void measure(const std::string& name, const Sides& sides) {
  std::vector<double> ours;
  std::vector<double> baseline;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(sides.ours());
    baseline.push_back(sides.baseline());
  }
  std::printf("%-14s ours %12.1f ns   baseline %12.1f ns   ratio %.2f\n", name.c_str(), median(ours),
              median(baseline), median(ours) / median(baseline));
}

}  // namespace

Row::Row(const char* name, std::function<Sides()> prepare) { rows()[name] = std::move(prepare); }

}  // namespace kandrel::bench

int main(int argc, char** argv) {
  const auto& rows = kandrel::bench::rows();
  if (argc == 1) {
    for (const auto& row : rows) std::puts(row.first.c_str());
    return 0;
  }
  const auto row = rows.find(argv[1]);
  if (row == rows.end()) {
    std::fprintf(stderr, "no benchmark row is named %s\n", argv[1]);
    return 2;
  }
  kandrel::bench::measure(row->first, row->second());
  return 0;
}
