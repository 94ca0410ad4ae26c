/*
 * Tests the OEM record: a JSON text is parsed once into shared state, and the later queries for
 * versions, library hashes and signing groups read from it. Every test therefore parses its own
 * text first. Entries of the wrong type or form are skipped without failing the parse, while a
 * chip id that does not match makes it fail.
 */
#include "platform/security/src/oem_record.h"

#include <gmock/gmock.h>

#include "host/drivers/driver.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/security/oem_config.h"
#include "tests/support/full_heap.h"
#include "tests/support/log_capture.h"

namespace kandrel::test {
namespace {

using testing::ElementsAre;

std::vector<uint32_t> listed(std::span<const uint32_t> tcgs) { return {tcgs.begin(), tcgs.end()}; }

std::optional<std::string> version_of(const char* library) {
  char* version = nullptr;
  // An unknown library is not an error: the call answers 0 and leaves the pointer null, which
  // becomes nullopt here. An empty version is a string of its own.
  EXPECT_EQ(dynconfig_get_lib_version(library, &version), 0);
  // The caller owns the version returned, and this frees it on every way out.
  const RpcPtr<char> owned(version);
  return owned ? std::optional<std::string>(version) : std::nullopt;
}

// The last byte is set apart from the rest, so a comparison that stops short of the end would be
// caught.
Sha256Digest digest_of(uint8_t fill, uint8_t last) {
  Sha256Digest digest;
  digest.fill(fill);
  digest.back() = last;
  return digest;
}

TEST(OemRecord, TheFirstPairThatHoldsTheNameGivesTheVersion) {
  const std::string json = R"({"version_enable": 1, "lib_vers_pairs": [7, "liblong.so:)" +
                           std::string(89, '1') +
                           R"(", "libfoobar.so:  1.2 ", "bar.so:9", "libbare.so", "libnone.so: "]})";
  ASSERT_EQ(dynconfig_parse(json.c_str()), 0);
  EXPECT_TRUE(library_version_check_enabled());
  // The name is looked for anywhere in a pair, so "libfoobar.so" answers before the exact
  // "bar.so:9" that follows. Spaces before the version are dropped and those after it are kept.
  EXPECT_EQ(version_of("bar.so"), "1.2 ");
  EXPECT_EQ(version_of("libnone.so"), "");
  // The liblong.so pair is 11 + 89 = 100 characters long and is passed over, as are a pair without
  // a colon and an empty name.
  for (const char* name : {"liblong.so", "libbare.so", "other.so", ""})
    EXPECT_EQ(version_of(name), std::nullopt) << name;

  // The same name was found above, so the error here comes from having no memory for the copy, and
  // it differs from the 0 given for an unknown name.
  const FullHeap full(rpc_malloc, rpc_free);
  char* version = nullptr;
  EXPECT_EQ(dynconfig_get_lib_version("bar.so", &version), int32_t(0x8000041d));
}

TEST(OemRecord, OnlyAWholeHashMatches) {
  // The first hash has 62 + 2 = 64 digits, which make 31 bytes of 0xaa and one of 0x0f. The second
  // is one digit short and must not match as all zeros.
  const std::string json =
      R"({"lib_hash": [")" + std::string(62, 'A') + R"(0f", ")" + std::string(63, '0') + R"("]})";
  ASSERT_EQ(dynconfig_parse(json.c_str()), 0);
  EXPECT_TRUE(dynconfig_verify_lib_hash(digest_of(0xaa, 0x0f)));
  EXPECT_FALSE(dynconfig_verify_lib_hash(digest_of(0xaa, 0x0e)));
  EXPECT_FALSE(dynconfig_verify_lib_hash(digest_of(0, 0)));
}

TEST(OemRecord, LibrariesToPreloadAreOnlyWarnedOf) {
  // The capture has to exist before the parse, which is what logs the warnings.
  const LogCapture log;
  const std::string json = R"({"preload_libs_WKT": ["libfirst.so", 5, "libsecond.so"], "lib_hash": [")" +
                           std::string(64, 'b') + R"("]})";
  ASSERT_EQ(dynconfig_parse(json.c_str()), 0);
  const auto warning = [](const std::string& name) {
    return "Warning !! Default WKT image size is not sufficient to preload " + name +
           " Please increase WKT image size";
  };
  EXPECT_THAT(log.messages(ZEB_LOG_HIGH), ElementsAre(warning("libfirst.so"), warning("libsecond.so")));
  EXPECT_TRUE(dynconfig_verify_lib_hash(digest_of(0xbb, 0xbb))) << "the parse goes on after the warnings";
}

TEST(OemRecord, GroupsAreTakenOnlyForThisChip) {
  // The text has its closing brace but no opening one, so each parse below can put its own start
  // in front, with or without a chip id.
  const std::string keys =
      R"("lib_vers_pairs": [], "preload_libs_WKT": [], "lib_hash": [], "version_enable": 1,
      "tcg_codesig": [1, "x", -2, 3, 4, 5, 6, 7, 8, 9, 4000000000], "tcg_testsig": [12]})";
  host::settings().device.chip_id = 77;
  // Without a chip id the parse succeeds, but the groups are not taken.
  EXPECT_EQ(dynconfig_parse(("{" + keys).c_str()), 0);
  EXPECT_TRUE(getOEMCodeTCGs().empty());
  dynconfig_dtor();

  // Another chip's id makes the parse answer -1 and withholds the groups, yet the version check is
  // switched on all the same.
  EXPECT_EQ(dynconfig_parse((R"({"chip_id": 78, )" + keys).c_str()), -1);
  EXPECT_TRUE(getOEMCodeTCGs().empty());
  EXPECT_TRUE(library_version_check_enabled());
  dynconfig_dtor();

  EXPECT_EQ(dynconfig_parse((R"({"chip_id": 77, )" + keys).c_str()), 0);
  // The string and the negative number are skipped and the order is kept. 4000000000 does not fit
  // int32_t, so groups must be read as unsigned.
  EXPECT_THAT(listed(getOEMCodeTCGs()), ElementsAre(1, 3, 4, 5, 6, 7, 8, 9, 4000000000));
  EXPECT_THAT(listed(getOEMTestTCGs()), ElementsAre(12));
}

}  // namespace
}  // namespace kandrel::test
