// An application: it starts the shell, asks for its version, has the library of filter.c smooth a signal, and
// then shows what happens to a library that was tampered with and to one that faults.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "filter.h"
#include "host/apps/shell.h"

using namespace kandrel::apps;

namespace {

const std::filesystem::path kFolder = LIBRARY_FOLDER;

void expect(bool holds, const char* what) {
  if (!holds) throw std::runtime_error(what);
}

void smooth_a_signal(const Shell& shell, const Module& filter) {
  // Both processes see these buffers, so nothing is copied.
  const SharedBuffer input = shell.allocate(8192);
  const SharedBuffer output = shell.allocate(8192);
  const std::span samples = input.as<int16_t>();
  const std::span smoothed = output.as<int16_t>();
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 1500 : 500;  // 1000, with a hum on it

  uint32_t peak = 0;
  filter.call(kFilterSmooth, uint32_t{4}, in(samples), out(smoothed), out(peak)).check("smoothing");

  for (const std::span signal : {samples, smoothed}) {
    std::cout << (signal.data() == samples.data() ? "in: " : "out:");
    for (const int16_t sample : signal.first(8)) std::cout << ' ' << sample;
    std::cout << " ...\n";
  }
  const auto settled = smoothed.subspan(3);
  expect(peak == 1000 && std::all_of(settled.begin(), settled.end(), [](int16_t s) { return s == 1000; }),
         "the hum is still there");
}

void show_log(const Shell& shell) {
  for (const kandrel::LogLine& line : shell.log()) {
    if (line.text.find("filter: ") == std::string::npos) continue;
    std::cout << line.file << ": " << line.text << '\n';
  }
}

void open_a_changed_copy(const Shell& shell) {
  std::ifstream original(kFolder / "libfilter_skel.so", std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(original), {});
  bytes.at(bytes.find("peak is")) = 'l';
  std::ofstream(kFolder / "libchanged_skel.so", std::ios::binary) << bytes;

  const ControlAnswer answer = shell.open_handle("file:///libchanged_skel.so" FILTER_INTERFACE);
  std::filesystem::remove(kFolder / "libchanged_skel.so");
  expect(!answer.outcome().ok(), "the changed copy was loaded");
  std::cout << "refused with " << answer.outcome() << ": " << answer.text << '\n';
}

void crash(const Shell& shell, const Module& filter) {
  expect(!filter.call(kFilterFault).ok(), "the fault went unnoticed");
  std::cout << "the shell " << shell.wait() << '\n';
  std::string report = shell.crash_report();
  std::replace(report.begin(), report.end(), '*', '\n');
  std::cout << report;
}

}  // namespace

int main() try {
  Shell shell({.file_root = kFolder});
  std::cout << "== The shell\n" << shell.version() << "\n\n";
  const Module filter = shell.open("file:///libfilter_skel.so" FILTER_INTERFACE);

  std::cout << "== A call of the signed library\n";
  smooth_a_signal(shell, filter);
  std::cout << "\n== What it logged\n";
  show_log(shell);
  std::cout << "\n== A copy with one changed byte\n";
  open_a_changed_copy(shell);
  std::cout << "\n== A deliberate fault\n";
  crash(shell, filter);
} catch (const std::exception& error) {
  std::cerr << "demo: " << error.what() << '\n';
  return EXIT_FAILURE;
}
