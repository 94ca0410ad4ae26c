// Follows docs/libraries.md from a crash report to the source line of the fault, with the library of the page
// built as a project without a build type builds it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <kandrel/status.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>

#include "host/apps/shell.h"

using namespace kandrel::apps;

namespace {

uint32_t hex_after(const std::string& report, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(report, match, std::regex(label + " *0x([0-9A-Fa-f]+)"))) {
    ADD_FAILURE() << "no " << label << " in " << report;
    return 0;
  }
  return static_cast<uint32_t>(std::stoul(match[1], nullptr, 16));
}

std::string output_of(const std::string& command) {
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  std::array<char, 256> chunk{};
  while (pipe && std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) output += chunk.data();
  return output;
}

// The number of the first line of `file` that holds `text`.
int line_holding(const char* file, const std::string& text) {
  std::ifstream source(file);
  int number = 1;
  for (std::string line; std::getline(source, line); ++number) {
    if (line.find(text) != std::string::npos) return number;
  }
  ADD_FAILURE() << text << " is not in " << file;
  return 0;
}

TEST(Guide, TracesACrashToItsSourceLine) {
  Shell shell({.file_root = CRASHING_FOLDER});
  const Module crashing = shell.open("file:///libcrashing_skel.so?crashing_skel_handle_invoke&_modver=1.0");
  EXPECT_EQ(crashing.call(2), OBU_EEXITING);
  ASSERT_EQ(shell.wait().kind, Ending::Kind::kCrashed);

  const std::string report = shell.crash_report();
  const uint32_t offset = hex_after(report, "Fault PC   :") - hex_after(report, "load address :");
  char address[16];
  std::snprintf(address, sizeof address, "0x%x", offset);
  const std::string lines = output_of(ADDR2LINE " -f -e " CRASHING_LINKED " " + std::string(address));
  const std::string fault = "crashing.c:" + std::to_string(line_holding(CRASHING_SOURCE, "*nowhere = 1"));
  EXPECT_THAT(lines, ::testing::StartsWith("write_nowhere\n"));
  EXPECT_THAT(lines, ::testing::EndsWith(fault + "\n"));
}

}  // namespace
