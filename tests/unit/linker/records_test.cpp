// The runtime linker on records that are built by hand, for what no linker of ours would write.

#include <gmock/gmock.h>

#include <variant>

#include "platform/rtld/arch/torvane/relocations.h"
#include "platform/rtld/debugger.h"
#include "platform/rtld/error.h"
#include "platform/rtld/src/lists.h"
#include "platform/rtld/src/loader.h"
#include "platform/rtld/src/lookup.h"
#include "port/exports.h"

namespace kandrel {
namespace {

using testing::ElementsAre;

// A library in two blocks of 0x100 bytes, at the ELF addresses 0x1000 and 0x5000.
class Record : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dlinitex_pie({}, {.size = 220}, port::image_base()));
    library.path = "./libX.so";
    library.mapbases = blocks;
    library.symbols = symbols.data();
    library.symbol_count = symbols.size();
    library.strings = "\0first\0second\0weak";
    library.elf_hash = {.buckets = buckets, .chains = chains};
    library.symbolic = library.position_independent = true;
    library.tls.index = 7;
  }

  // The word that one relocation writes at an odd address, or the loader error.
  std::variant<uint32_t, std::string> relocated(uint32_t type, uint32_t symbol, int32_t addend) {
    const elf::Rela rela{0x5001, symbol << 8 | type, addend};
    library.rela = {&rela, 1};
    data.fill(0xEEEEEEEE);
    _rtld_error_clear();
    if (!_rtld_relocate_nonplt_objects(library)) return dlerror();
    return data[0] >> 8 | data[1] << 24;
  }

  bool digest(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    dynamic.clear();
    for (const auto& [tag, value] : entries) dynamic.push_back({elf::DynamicTag{tag}, value});
    dynamic.push_back({});
    library.dynamic = dynamic;
    _rtld_error_clear();
    return _rtld_digest_dynamic(library);
  }

  void list() {
    append_object(library);
    library.ref_count = library.open_count = 1;
  }

  std::array<uint32_t, 64> code{};
  std::array<uint32_t, 64> data{};
  const uintptr_t code_base = address_of(code.data());
  const uintptr_t data_base = address_of(data.data());
  std::array<rtld_mapbase, 2> blocks = {
      {{0x1000, code_base, code_base, 0x100}, {0x5000, data_base, data_base, 0x100}}};
  std::array<elf::Symbol, 4> symbols = {
      {{}, {1, 0x1010, 0x10, 0x12, 0, 1}, {7, 0x5020, 0x10, 0x12, 0, 1}, {14, 0, 0, 0x20, 0, 0}}};
  std::array<uint32_t, 1> buckets = {3};
  std::array<uint32_t, 4> chains = {0, 0, 1, 2};
  std::vector<elf::Dynamic> dynamic;
  rtld_obj library;
};

TEST_F(Record, EachRelocationWritesItsValueOrFailsThePass) {
  const struct {
    uint32_t type, symbol;
    int32_t addend;
    std::variant<uint32_t, std::string> outcome;
  } cases[] = {
      {0, 0, 0, 0xEEEEEEEE},
      {6, 1, 4, code_base + 0x14},
      {33, 2, 0, data_base + 0x20},
      {6, 3, 8, 0U},
      {35, 0, 0x1100, code_base + 0x100},
      {35, 0, 0x1101, "RX VA 0x1101 outside ELF segment"},
      {6, 1, 0x1000, "RX VA 0x2010 outside ELF segment"},
      {44, 0, 0, 7U},
      {47, 0, 12, 12U},
      {47, 1, 4, 0x1014U},
      {32, 1, 0, "Unexpected R_COPY relocation in ./libX.so"},
      {63, 1, 0, "unsupported reloc TPREL_32 id: 63 in non-PLT reloc ./libX.so"},
      {1, 1, 0, "unsupported reloc 1 in non-PLT reloc ./libX.so"},
      {6, 4, 0, "unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(relocated(c.type, c.symbol, c.addend), c.outcome) << c.type;
}

TEST_F(Record, ALazySlotIsTranslatedThroughTheBlockOfItsStub) {
  const elf::Rela slots[] = {{0x5000, 1 << 8 | 34, 0}, {0x5004, 3 << 8 | 34, 0}};
  library.plt_rela = slots;
  data = {0x1040, 0x9999};
  ASSERT_TRUE(_rtld_relocate_plt_lazy(library));
  EXPECT_THAT(std::vector(data.begin(), data.begin() + 2), ElementsAre(code_base + 0x40, 0x9999));
  ASSERT_TRUE(_rtld_relocate_plt_objects(library));
  EXPECT_THAT(std::vector(data.begin(), data.begin() + 2), ElementsAre(code_base + 0x10, 0));
}

TEST_F(Record, AStrongDefinitionReplacesAWeakOneButNotTheOtherWayRound) {
  auto other_symbols = symbols;
  rtld_obj other{.symbols = other_symbols.data(), .strings = library.strings, .elf_hash = library.elf_hash};
  ASSERT_TRUE(_rtld_objlist_add(_rtld_list_global, other));
  const auto definer = [&] { return _rtld_find_symdef(1, library, Reference::kOther).object; };
  EXPECT_EQ(definer(), &library);
  symbols[1].st_info = 0x22;
  EXPECT_EQ(definer(), &other);
  other_symbols[1].st_info = 0x22;
  EXPECT_EQ(definer(), &library);
}

TEST_F(Record, TheDynamicSectionGivesCountsAndTrimmedTables) {
  // Three buckets with 2, 0 and 5 symbols from symbol 4 on; then a System V table that claims 2 symbols.
  code = {3, 4, 1, 5, 0, 4, 0, 6, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2};
  ASSERT_TRUE(digest({{0x6FFFFEF5, 0x1000},
                      {4, 0x1040},
                      {7, 0x5000},
                      {8, 60},
                      {23, 0x5024},
                      {2, 24},
                      {20, 7},
                      {21, 0},
                      {19, 12}}));
  EXPECT_EQ(library.symbol_count, 11U);
  EXPECT_EQ(library.rela.size(), 3U);
  EXPECT_EQ(library.plt_rela.size(), 2U);
  EXPECT_EQ(dynamic[7].d_val, address_of(&_rtld_debug));
  EXPECT_STREQ(dlerror(), "Bad DT_RELENT size");

  EXPECT_FALSE(digest({{12, 0x1100}}));
  EXPECT_STREQ(dlerror(), "RX VA 0x1100 outside ELF segment");
}

TEST_F(Record, NamesThatNeedAStringTableRefuseALibraryWithoutOne) {
  library.strings = nullptr;
  EXPECT_TRUE(digest({}));
  for (const uint32_t tag : {15U /* run path */, 1U /* needed */}) {
    EXPECT_FALSE(digest({{tag, 1}})) << tag;
    EXPECT_STREQ(dlerror(), "no run-time string table ./libX.so");
  }
}

TEST_F(Record, SearchPathsKeepTheirOrderAndAreListedOnce) {
  for (const char* text : {"X", ":A:B", "C::D", "X:E"}) _rtld_add_paths(library.run_paths, text);
  std::vector<std::string> directories;
  for (const SearchPath& path : library.run_paths) directories.emplace_back(path.directory.get());
  EXPECT_THAT(directories, ElementsAre("E", "C", "", "D", "X", "A", "B"));
}

TEST_F(Record, ACrashReportFindsSymbolsInEitherBlockWhileTheListsAreLocked) {
  const elf::Symbol kept[] = {symbols[2], {9999, 0x5020, 0x10}, {14, 0x5020, 0x10}};
  sym_tab_details tables{.symbols = {.address = address_of(kept), .length = sizeof kept},
                         .strings = {.address = address_of(library.strings), .length = 16}};
  library.kept_symbols = &tables;
  list();

  Dl_info info{};
  ASSERT_EQ(dladdr(pointer_to(code_base + 0x80), &info), 1);
  EXPECT_STREQ(info.dli_sname, "first");
  EXPECT_EQ(dladdr(pointer_to(0x10), &info), 0);
  ASSERT_EQ(dladdr(reinterpret_cast<void*>(dlerror), &info), 1);
  EXPECT_STREQ(info.dli_fname, "_rtld_anonymous");

  const std::lock_guard guard(list_mutex);
  ASSERT_EQ(kandrel_dladdr(pointer_to(data_base + 0x30), &info), 1);
  EXPECT_STREQ(info.dli_sname, "second");
  EXPECT_EQ(address_of(info.dli_saddr), data_base + 0x20);
  ASSERT_EQ(kandrel_dladdr(pointer_to(data_base + 0x31), &info), 1);
  EXPECT_STREQ(info.dli_sname, "Unknown_Symbol");
}

TEST_F(Record, DlinfoKnowsNoOneAddressOfTwoBlocks) {
  library.island_mode = 3;
  list();
  const auto ask = [](void* handle, int request) {
    uint32_t word = 99;
    const int answer = dlinfo(handle, request, &word);
    return std::pair(answer, word);
  };
  EXPECT_EQ(ask(&library, 1), std::pair(0, 3U));
  EXPECT_EQ(ask(&library, 2), std::pair(0, 99U));
  EXPECT_EQ(ask(&library, 4), std::pair(0, 0x200U));
  EXPECT_EQ(ask(&library, 3), std::pair(-1, 0U));
  EXPECT_STREQ(dlerror(), "can't calc load address, elf split into multiple blocks");
  EXPECT_EQ(ask(&library, 5), std::pair(-1, 99U));
  EXPECT_EQ(ask(&_rtld_objself, 1), std::pair(-1, 99U));
  library.mapbases = library.mapbases.first(1);
  EXPECT_EQ(ask(&library, 3), std::pair(0, code_base));
}

TEST_F(Record, TheStateLogNeedsRoomForEveryPieceWithItsTerminator) {
  std::array<char, 80> text{};
  for (const auto& [capacity, used] : {std::pair{70U, 0U}, {71U, 70U}, {72U, 71U}}) {
    port::process_state_log log{.text = text.data(), .capacity = capacity};
    EXPECT_EQ(static_cast<uint32_t>(rtld_update_process_state_log(log)), used == 71 ? 0 : 0x80000426);
    EXPECT_EQ(log.used, used);
  }
}

TEST_F(Record, ADebuggerSeesTheLibrariesInTheirOrderAndTheLastSixThatWereFreed) {
  rtld_obj later{.path = "./libY.so", .mapbases = blocks};
  _rtld_linkmap_add(library);
  _rtld_linkmap_add(later);
  const link_map_entry& shell = *_rtld_debug.first;
  EXPECT_STREQ(shell.path, "_rtld_anonymous");
  EXPECT_EQ(shell.next->base, code_base);
  _rtld_linkmap_delete(library);
  EXPECT_EQ(shell.next->object, &later);
  EXPECT_EQ(shell.next->previous, &shell);

  for (int count = 0; count < 6; ++count) kandrel_update_freed_obj_log(library);
  kandrel_update_freed_obj_log(later);
  EXPECT_STREQ(_rtld_list_free.entries[0].name, "./libY.so");
  EXPECT_STREQ(_rtld_list_free.entries[1].name, "./libX.so");
}

// Hosted code that opens a library without end must not wrap its count round to one that nobody seems to
// hold, so that a close would free it under the others.
TEST_F(Record, AnOpenThatWouldRaiseTheCountPastItsTopIsRefused) {
  list();
  library.ref_count = UINT32_MAX - 1;  // as if it had been opened all but once more
  ASSERT_EQ(dlopen("./libX.so", RTLD_NOW), &library) << dlerror();
  EXPECT_EQ(library.open_count, 2U);

  EXPECT_EQ(dlopen("./libX.so", RTLD_NOW), nullptr);
  EXPECT_STREQ(dlerror(), "Too many references to ./libX.so");
  EXPECT_EQ(library.ref_count, UINT32_MAX);
  EXPECT_EQ(library.open_count, 2U);
  EXPECT_EQ(dlclose(&library), 0);
  EXPECT_EQ(library.ref_count, UINT32_MAX - 1);
}

TEST_F(Record, DestructorCountsAndThreadLocalModulesRefuseNonsense) {
  list();
  __dl_cxa_refcount(code.data(), -1);
  EXPECT_STREQ(dlerror(), "Reference count underflow");
  __dl_cxa_refcount(code.data(), 2);
  EXPECT_EQ(library.destructor_count, 0);

  const tls_index unknown{8, 0};
  EXPECT_EQ(__tls_get_addr(&unknown), nullptr);
}

}  // namespace
}  // namespace kandrel
