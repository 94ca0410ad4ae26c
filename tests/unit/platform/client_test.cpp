#include <kandrel/retired.h>
#include <kandrel/system.h>

#include "platform/base/time.h"
#include "platform/exports/diagnostics.h"
#include "platform/exports/mapping.h"
#include "platform/exports/power_votes.h"
#include "tests/unit/platform/fixture.h"

namespace kandrel::test {
namespace {

using PlatformClient = PlatformFixture;

TEST_F(PlatformClient, OpensOnceTriesAgainAfterAFailureAndReopensAfterItsDeinit) {
  refuse(kOpen, -1, 1);
  EXPECT_EQ(ZEB_get_dsp_domain(), code(0x80000550));
  EXPECT_EQ(pl_lib_init(_pl_platform_zox), 0);
  EXPECT_EQ(ZEB_get_dsp_domain(), 3);
  EXPECT_THAT(sent(kOpen), SizeIs(2));

  pl_lib_deinit(_pl_platform_zox);
  EXPECT_THAT(sent(3), SizeIs(1));
  EXPECT_EQ(ZEB_get_dsp_domain(), 3);
  EXPECT_THAT(sent(kOpen), SizeIs(3));
}

TEST_F(PlatformClient, EachEntryHasItsOwnAnswerWithoutADriver) {
  refuse(kOpen);
  uint32_t word = 7;
  uint64_t wide = 7;
  port::property_handle handle{};
  port::property_value value{};
  port::preload_data data{};
  port::rtld_map_desc desc{};
  auto state = port::PreloadState::kUnknown;
  const power_request_record request{.type = 7};

  int entry = 0;
  for (const Status answer : {ZEB_power_get_max_speed(&word, &word),
                              code(ZEB_KebChipInfo_ChipFamily()),
                              code(ZEB_get_chip_family_id()),
                              code(SecHWIO_GetSerialNumber()),
                              ZEB_get_thread_priority_ceiling(),
                              kandrel_get_process_attrs(&word),
                              kandrel_get_process_config(&wide, &word),
                              kandrel_dsp_get_cpu_capabilities(nullptr),
                              ZEB_timer_sleep(1),
                              kandrel_post_crash_signature("x"),
                              rtld_map_shell_symtab_zox(&word),
                              rtld_munmap_shared_zox(&word, 4, &desc),
                              ZEB_get_process_list(nullptr, nullptr),
                              kandrel_mmap_validate(1, 2, 0, 4, 0, 7, 3, &wide),
                              kandrel_munmap_va(1, 2, 3),
                              rpctrace_notify_mod_open("x", 2, nullptr, 0, 0),
                              is_adaptive_qos_supported(),
                              send_debug_log(8, &word, 4),
                              ZEB_power_set(&word, &request),
                              ZEB_power_get(nullptr, nullptr),
                              ZEB_power_destroy_client(&word),
                              kandrel_user_power_set_pd_vote()}) {
    EXPECT_EQ(answer, code(0x80000550)) << "entry " << entry++;
  }
  EXPECT_EQ(platform_get_mdctx_logical_id(1, &word), code(0x80000560));
  EXPECT_EQ(platform_send_process_state_logbuf(nullptr), code(0x80000560));
  EXPECT_EQ(SecHWIO_GetOEMID(), 0xffffU);
  EXPECT_EQ(SecHWIO_GetChipID(), 0xffffU);
  EXPECT_EQ(wix_query_by_name("x", 0, nullptr), 0xff);
  EXPECT_EQ(KEBSYS_GetKEBPropertyHandleStr("x", &handle), -1);
  EXPECT_EQ(KEBSYS_GetPropertyValue(&handle, "x", 0, &value), -1);
  EXPECT_EQ(map_and_get_preload_data_zox(nullptr, &data), -1);
  EXPECT_EQ(ZEB_diag(3, "f", 1, "x", 1, 1), -1);
  EXPECT_EQ(address_of(get_preload_list_zox(&word, &state)), 0xffffffff);
  EXPECT_EQ(word, 7U);
  EXPECT_EQ(wide, 7U);
}

TEST_F(PlatformClient, ReadsTheDeviceIdentity) {
  host::settings().device = {
      .chip_family = 11, .chip_id = 0x5a0012, .oem_id = 0xff8001, .serial_number = 99, .domain = 2};
  EXPECT_THAT((Words{ZEB_KebChipInfo_ChipFamily(), ZEB_get_chip_family_id(), SecHWIO_GetSerialNumber(),
                     SecHWIO_GetOEMID(), SecHWIO_GetChipID()}),
              ElementsAre(11, 11, 99, 0x8001, 0x12));
  EXPECT_EQ(ZEB_get_dsp_domain(), 2);
  for (const uint32_t method : {258, 259, 260, 261, 273}) EXPECT_THAT(last(method).words, IsEmpty());

  host::settings().device.serial_number = 0;
  EXPECT_NE(SecHWIO_GetSerialNumber(), 0U);
}

TEST_F(PlatformClient, ReadsTheProcessConfiguration) {
  LaunchSettings& launch = host::settings();
  launch.attributes = 0x20008;
  launch.max_threads = 40;
  launch.multi_domain_caps = 1;
  const struct {
    Status (*read)(uint32_t*);
    uint32_t method, value;
  } cases[] = {{kandrel_get_process_attrs, 272, 0x20008},
               {kandrel_get_thread_max_num, 297, 40},
               {kandrel_get_mcdm_caps, 292, 1}};
  for (const auto& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(c.read(&value), 0);
    EXPECT_EQ(value, c.value);
    EXPECT_THAT(last(c.method).words, ElementsAre(address_of(&value)));
  }

  launch.thread_groups = 5;
  port::thread_group_config groups{};
  EXPECT_EQ(kandrel_get_process_tg_config(&groups), 0);
  EXPECT_THAT((Words{groups.count, groups.system_unsigned}), ElementsAre(5, 1));
  EXPECT_THAT(sent(298), SizeIs(1));

  launch.shared_buffer = ByteVector(12);
  uint64_t address = UINT64_MAX;
  uint32_t size = 0;
  EXPECT_EQ(kandrel_get_process_config(&address, &size), 0);
  EXPECT_EQ(address, address_of(launch.shared_buffer.data()));
  EXPECT_EQ(size, 12U);
  EXPECT_EQ(kandrel_get_timeline_config(&address, &size), 0);
  EXPECT_EQ(size, 0U);
  for (const uint32_t method : {286, 299}) {
    EXPECT_THAT(last(method).words, ElementsAre(address_of(&address), address_of(&size)));
  }

  char name[64] = "";
  EXPECT_EQ(kandrel_get_process_name(7, name, &size), 0);
  EXPECT_STREQ(name, "kandrel_shell");
  EXPECT_GT(size, 0x10000U);
  EXPECT_THAT(last(275).words, ElementsAre(7, address_of(name), address_of(&size)));
}

TEST_F(PlatformClient, AnswersNoValueThatTheDriverRefused) {
  host::settings().cpu_capabilities = 0x100000001;
  uint64_t caps = 0;
  EXPECT_EQ(ZEB_get_thread_priority_ceiling(), 64);
  EXPECT_EQ(kandrel_dsp_get_cpu_capabilities(&caps), 0);
  EXPECT_EQ(kandrel_dsp_get_cpu_capabilities(nullptr), code(0x8000040e));

  refuse(280, 5);
  refuse(281, 6);
  EXPECT_EQ(kandrel_dsp_get_cpu_capabilities(&caps), 5);
  EXPECT_EQ(caps, 0x100000001U);
  EXPECT_EQ(ZEB_get_thread_priority_ceiling(), -1);
  EXPECT_THAT(log.messages(3),
              ElementsAre("Error 0x8000040e: kandrel_dsp_get_cpu_capabilities failed to get cpu capabilities",
                          "Error 0x5: kandrel_dsp_get_cpu_capabilities failed to get cpu capabilities",
                          "Error 0x6: ZEB_get_thread_priority_ceiling failed"));
}

TEST_F(PlatformClient, SendsAWideContextAsTwoWordsAndAWideDurationAsOne) {
  uint32_t first = 9;
  uint32_t second = 9;
  EXPECT_EQ(platform_get_mdctx_logical_id(0x1100000022, &first), 0);
  EXPECT_THAT(last(294).words, ElementsAre(0x22, 0x11, address_of(&first)));
  EXPECT_EQ(platform_get_mdctx_logical_id(0x1200000022, &second), 0);
  EXPECT_NE(first, second);

  const uint64_t start = now_us();
  EXPECT_EQ(ZEB_timer_sleep(0x500000000 + 2000), 0);
  EXPECT_GE(now_us() - start, 2000U);
  EXPECT_THAT(last(274).words, ElementsAre(2000));
}

TEST_F(PlatformClient, ListsTheProcesses) {
  host::settings().application_pid = 500;
  host::settings().other_processes = {{"camera", 8, 600}, {std::string(80, 'n'), 9, 700}};
  uint32_t count = 0;
  process_list_record* list = nullptr;
  ASSERT_EQ(ZEB_get_process_list(&count, &list), 0);
  ASSERT_EQ(count, 3U);
  EXPECT_THAT(last(268).words, ElementsAre(address_of(list), 3));
  EXPECT_THAT((Words{list[0].asid, list[0].hlos_pid, list[2].asid, list[2].hlos_pid}),
              ElementsAre(7, 500, 9, 700));
  EXPECT_STREQ(list[1].name, "camera");
  EXPECT_EQ(list[2].name, std::string(63, 'n'));
  EXPECT_EQ(ZEB_get_process_list(&count, nullptr), code(0x8000040e));

  const struct {
    int32_t driver_count;
    uint32_t answer;
  } cases[] = {{0, 0}, {-2, 0x8000044d}, {10'000'000, 0x80000402}, {0x20000001, 0x80000402}};
  for (const auto& c : cases) {
    process_list_record* const before = list;
    count = 3;
    refuse(267, c.driver_count, 1);
    EXPECT_EQ(ZEB_get_process_list(&count, &list), code(c.answer)) << c.driver_count;
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(list, before);
  }
  EXPECT_THAT(sent(268), SizeIs(1));
}

TEST_F(PlatformClient, AnEmptyPreloadListIsNoFailure) {
  crash_on(0x80000402);
  uint32_t count = 9;
  auto state = port::PreloadState::kUnknown;
  EXPECT_EQ(get_preload_list_zox(&count, &state), nullptr);
  EXPECT_THAT(last(289).words, ElementsAre(address_of(&state), address_of(&count)));
  EXPECT_THAT((Words{count, static_cast<uint32_t>(state)}), ElementsAre(0, 2));
  EXPECT_THAT(sent(290), IsEmpty());
}

TEST_F(PlatformClient, KeepsThePreloadListOnlyWhenTheDriverFillsIt) {
  refuse(289, 0);  // leaves the count as it is
  refuse(290, 0, 1);
  refuse(290);
  uint32_t count = 3;
  auto state = port::PreloadState::kUnknown;
  const port::preload_entry* list = get_preload_list_zox(&count, &state);
  ASSERT_NE(list, nullptr);
  EXPECT_THAT(last(290).words, ElementsAre(address_of(list), 204));

  const uint32_t used = heap_in_use();
  EXPECT_EQ(get_preload_list_zox(&count, &state), nullptr);
  EXPECT_EQ(heap_in_use(), used);
}

TEST_F(PlatformClient, RetiredEntriesAnswerTheirCodesWithoutTheDriver) {
  for (const auto entry : {ZEB_power_request, ZEB_power_request_abs, ZEB_TEQ_power_request,
                           ZEB_TEQ_power_release, olmi_power_boost_on}) {
    EXPECT_EQ(entry(), code(0x8000046c));
  }
  olmi_power_boost_off();
  EXPECT_EQ(ZEB_clear_registers(), code(0x80000414));
  EXPECT_THAT(log.messages(3), ElementsAre("ERROR 0x80000414: olmi_power_boost_on is not supported",
                                           "ERROR 0x80000414: olmi_power_boost_off is not supported"));
  EXPECT_THAT(journal.all(), IsEmpty());
}

}  // namespace
}  // namespace kandrel::test
