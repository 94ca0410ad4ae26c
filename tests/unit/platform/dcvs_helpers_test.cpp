#include <kandrel/dcvs.h>

#include "tests/unit/platform/fixture.h"

namespace kandrel::test {
namespace {

using Set = std::map<size_t, uint8_t>;
constexpr Status kBadArgument = code(0x8000040e);

ByteVector bytes_of(const power_request_record& request) {
  const auto* first = reinterpret_cast<const uint8_t*>(&request);
  return {first, first + sizeof(request)};
}

using DcvsHelpers = PlatformFixture;

TEST_F(DcvsHelpers, EachWritesOnlyItsOwnBytes) {
  const struct {
    int (*helper)(power_request_record*, uint32_t);
    uint32_t value;
    Set before, after;
    Status answer;
  } cases[] = {
      {tarsel_set_dcvs_v3_protected_bus_corners, 3, {{52, 0x10}, {54, 9}}, {{52, 0x11}, {54, 9}}},
      {tarsel_set_dcvs_v3_protected_bus_corners, 2, {{52, 0x11}}, {{52, 0x10}}},
      {tarsel_set_ddr_perf_mode, 1, {{68, 0x27}}, {{68, 0x29}}},
      {tarsel_set_ddr_perf_mode, 2, {}, {}, kBadArgument},
      {tarsel_set_dcvs_v3_core_perf_mode, 0x01000002, {}, {{16, 1}, {28, 2}, {31, 1}}},
      {tarsel_set_dcvs_v3_bus_perf_mode, 0x01000002, {}, {{36, 1}, {48, 2}, {51, 1}}},
      {tarsel_set_rud_exp_perf_mode, 255, {{19, 9}}, {{18, 255}, {19, 9}}},
      {tarsel_set_rud_exp_perf_mode, 256, {{18, 9}}, {{18, 9}}, kBadArgument},
      {tarsel_set_ceng_exp_perf_mode, 5, {{12, 9}}, {{11, 5}, {12, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    power_request_record request = request_of(c.before);
    EXPECT_EQ(c.helper(&request, c.value), c.answer);
    EXPECT_EQ(bytes_of(request), request_bytes(c.after));
    EXPECT_EQ(c.helper(nullptr, c.value), kBadArgument);
  }
}

TEST_F(DcvsHelpers, TheDutyCycleIsVotedForWhoeverCalledTheHelper) {
  EXPECT_EQ(tarsel_set_dcvs_v3_duty_cycle(pointer_to(0x1234), 0x21, 0x22), 0);
  EXPECT_EQ(last(269).inputs[0], request_bytes({{0, 12},
                                                {8, 1},
                                                {9, 1},
                                                {10, 0x20},
                                                {11, 1},
                                                {12, 0xe8},
                                                {13, 3},
                                                {16, 1},
                                                {36, 1},
                                                {56, 1},
                                                {60, 0x21},
                                                {64, 0x22},
                                                {84, 1}}));
  EXPECT_EQ(tarsel_set_dcvs_v3_duty_cycle(pointer_to(0x1234), 0, 0), 0);
  EXPECT_NE(sent(269).at(0).words[5], sent(269).at(1).words[5]);
  EXPECT_EQ(tarsel_set_dcvs_v3_duty_cycle_params(nullptr, 1, 2), kBadArgument);
}

TEST_F(DcvsHelpers, AConfigurationChoosesItsHelper) {
  const struct {
    const char* what;
    Words config;
    Status answer;
    Set after;
  } cases[] = {
      {"all corners",
       {2, 0, 1, 0, 1, 0x101, 0, 0x203, 1, 0x304, 0x405, 0x506, 1, 0x607, 0x708, 0x809},
       0,
       {{16, 1},
        {24, 1},
        {25, 1},
        {34, 3},
        {35, 2},
        {36, 1},
        {44, 4},
        {45, 3},
        {46, 5},
        {47, 4},
        {54, 6},
        {55, 5},
        {28, 7},
        {29, 6},
        {30, 8},
        {31, 7},
        {38, 9},
        {39, 8}}},
      {"a bad group that is not set", {2, 0, 1, 0, 0, 3, 0, 0, 0, 0, 0, 0, 1, 0x100}, 0, {{29, 1}}},
      {"a bad bus corner", {2, 0, 1, 0, 1, 0x100, 0, 0, 1, 0x100, 0, 255}, kBadArgument, {{16, 1}, {25, 1}}},
      {"no group", {2, 0, 1}, kBadArgument, {}},
      {"matrix mode", {6, 0, 1, 0, 9}, 0, {{18, 9}}},
      {"CENG mode", {0x107, 0, 1, 0, 9}, 0, {{11, 9}}},
      {"not marked valid", {6, 0, 0, 0, 9}, kBadArgument, {}},
      {"unknown type", {5}, code(0x80000422), {}},
  };
  for (const auto& c : cases) {
    tarsel_config config{};
    std::memcpy(&config, c.config.data(), c.config.size() * 4);
    power_request_record request{};
    EXPECT_EQ(tarsel_dcvs_config(&request, &config), c.answer) << c.what;
    EXPECT_EQ(bytes_of(request), request_bytes(c.after)) << c.what;
  }
  EXPECT_THAT(log.messages(3), ElementsAre("Bus params validation is failed with following parameters: "
                                           "target/min/max corner - (0x100/0x0/0xff)"));
}

TEST_F(DcvsHelpers, TellTheirVersionAndRefuseNullRecords) {
  uint32_t words[16] = {1, 0, 1, 0, 7, 7};
  auto* config = reinterpret_cast<tarsel_config*>(words);
  power_request_record request{};
  EXPECT_EQ(tarsel_dcvs_config(&request, config), 0);
  EXPECT_THAT((Words{words[4], words[5]}), ElementsAre(9, 0));

  EXPECT_EQ(tarsel_dcvs_config(&request, nullptr), code(0x80000581));
  EXPECT_EQ(tarsel_set_dcvs_exp_vcorners(nullptr, &config->vcorners), code(0x80000581));
  EXPECT_EQ(tarsel_set_dcvs_exp_vcorners(&request, nullptr), kBadArgument);
  EXPECT_EQ(tarsel_check_api_support(nullptr), kBadArgument);
}

}  // namespace
}  // namespace kandrel::test
