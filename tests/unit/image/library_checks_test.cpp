#include "platform/kandrel_dsp/library_checks.h"

#include <gmock/gmock.h>

#include "host/vuro/process_control.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/security/src/oem_record.h"
#include "tests/support/full_heap.h"
#include "tests/support/log_capture.h"

namespace kandrel::test {
namespace {

uint32_t verdict_on(const char* version) {
  uint32_t verdict = 1;
  version_verification(version, nullptr, 0, reinterpret_cast<void*>(-1), 0, "libA.so", &verdict);
  return verdict;
}

TEST(LibraryChecks, OnlyALibraryForANewerDspIsRefused) {
  host::process_settings().arch_version = 0x8820;
  const LogCapture log;
  EXPECT_EQ(check_arch_version(0xff20), 1);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(check_arch_version(0x1f), 1);
  EXPECT_TRUE(log.contains(
      "WARNING: version check mismatch, rUBO arch version:0x20, newer than skel lib version:0x1f"));
  EXPECT_EQ(check_arch_version(0x21), 0);
}

TEST(LibraryChecks, AListedLibraryMustExceedItsListedVersion) {
  ASSERT_EQ(dynconfig_parse(R"({"lib_vers_pairs": ["libA.so: 1.0.2", "libBad.so:1..2", "libEmpty.so:"]})"),
            0);
  const std::string longest = "libA.so:" + std::string(91, ' ') + "2";
  for (const char* version : {"libA.so:1.0.10", "libA.so: 1.1", "libA.so x:1.0.2.1", "libA.so:4294967296",
                              "libOther.so:x", "libEmpty.so:0", longest.c_str()}) {
    EXPECT_EQ(verdict_on(version), 0u) << version;
  }
  const std::string too_long = longest + "0";
  for (const char* version : {"libA.so:1.0.2", "libA.so:1.0.2.0", "libA.so:0.9.9", "libA.so:", "libA.so:2a",
                              "libA.so 2", "libBad.so:9", too_long.c_str()}) {
    EXPECT_EQ(verdict_on(version), 0x80000406) << version;
  }
  const FullHeap full(rpc_malloc, rpc_free);
  EXPECT_EQ(verdict_on("libA.so:9"), 0x80000406) << "the list could not be read";
}

TEST(LibraryChecks, ALibraryWithoutAVersionOrAHashPassesUnlessVersionsAreRequired) {
  EXPECT_EQ(verdict_on(nullptr), 0u);
  ASSERT_EQ(dynconfig_parse(R"({"version_enable": 1})"), 0);
  EXPECT_EQ(verdict_on(nullptr), 0x80000406);
}

}  // namespace
}  // namespace kandrel::test
