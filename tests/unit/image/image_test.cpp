// From a hand-made file in memory to a placed record. Signed files are the system tests' business.

#include <gmock/gmock.h>

#include <functional>

#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/rtld/map_object.h"
#include "platform/security/signature.h"
#include "tests/support/log_capture.h"
#include "tests/support/plain_loader_hooks.h"

namespace kandrel::test {
namespace {

using elf::SegmentType;
using testing::Contains;
using Blob = std::vector<uint8_t>;

// Program header 0 covers the headers, 1 is code, 2 is data with a tail of zeros, and 3 is the dynamic
// segment.
struct File {
  elf::Header header{{elf::kMagic, 1, 1, 1}, elf::FileType::kSharedObject, 0, 1, 0, 52, 0, 0, 52, 32};
  std::vector<elf::ProgramHeader> segments = {
      {SegmentType::kNull, 0, 0, 0, 512, 0},
      {SegmentType::kLoad, 0x1000, 0, 0, 0x1234, 0x1234, 7},
      {SegmentType::kLoad, 0x2800, 0x3000, 0, 0x10, 0x20, 6},
      {SegmentType::kDynamic, 0x2800, 0x3008, 0, 8, 8},
  };
  Blob bytes = Blob(0x4000, 0x5A);
  std::optional<uint16_t> claimed_count;

  void put(uint32_t offset, std::string_view text) { std::copy(text.begin(), text.end(), &bytes[offset]); }

  // The name is followed by NULs up to the note's size.
  void add_note(uint32_t offset, uint32_t size, std::string_view name, uint32_t type = 0) {
    segments.push_back({SegmentType::kNote, offset, 0, 0, size, size});
    std::fill_n(&bytes[offset], size, 0);
    ASSERT_TRUE(write_at(bytes, offset + 8, type));
    put(offset + 12, name);
  }

  void add_island_note(char version, const std::vector<uint32_t>& descriptors) {
    add_note(0x400, 36 + 4 * descriptors.size(), std::string("uimg.dl.ver.") + version + ".0.0");
    std::memcpy(&bytes[0x400 + 36], descriptors.data(), 4 * descriptors.size());
  }

  void add_sections(const std::vector<elf::SectionHeader>& sections) {
    header.e_shoff = 0x3c00;
    header.e_shnum = sections.size();
    std::memcpy(&bytes[0x3c00], sections.data(), 40 * sections.size());
  }

  ObjectPtr map(int mode = RTLD_NOW) {
    header.e_phnum = claimed_count.value_or(segments.size());
    Blob whole = bytes;
    whole.resize(0x4000);
    EXPECT_TRUE(write_at(whole, 0, header));
    for (size_t i = 0; i < segments.size(); ++i) (void)write_at(whole, header.e_phoff + 32 * i, segments[i]);
    bytes = Blob(whole.begin(), whole.begin() + bytes.size());
    return ObjectPtr(_rtld_map_object("./lib.so", bytes.data(), bytes.size(), mode));
  }
};

class LibraryImage : public testing::Test {
 protected:
  LibraryImage() {
    _rtld_vtbl = plain_loader_hooks();
    _rtld_vtbl.verify_start = [](auto...) { return 0; };
    _rtld_vtbl.verify_segment = [](auto...) { return 0; };
  }
  ~LibraryImage() override { EXPECT_EQ(mapped_bytes, 0u); }

  static void stream_on_the_pool() {
    rtld_vtbl& hooks = _rtld_vtbl;
    hooks.stream_start = [](auto...) { return 0; };
    hooks.stream_feed = [](auto, auto, uint32_t length) { return streamed += length, 0; };
    hooks.stream_finish = [](auto) { return 0; };
    std::tie(hooks.pool_post, hooks.pool_collect, hooks.pool_block, hooks.pool_unblock) =
        std::tuple(&ZEB_par_post, &ZEB_par_collect, &ZEB_par_block, &ZEB_par_unblock);
    std::tie(hooks.sem_create, hooks.sem_close, hooks.sem_down, hooks.sem_up) =
        std::tuple(&ZEB_par_sem_init, &ZEB_par_sem_close, &ZEB_par_sem_down, &ZEB_par_sem_up);
  }

  // The error lines of a load that must fail.
  static std::vector<std::string> refusal(File file, int mode = RTLD_NOW) {
    const LogCapture log;
    EXPECT_EQ(file.map(mode), nullptr);
    return log.messages(3);
  }

  static inline std::atomic<uint32_t> streamed = 0;
};

TEST_F(LibraryImage, SegmentsArePlacedInOneBlockWithTheirTailsZeroed) {
  for (const bool streaming : {false, true}) {
    if (streaming) stream_on_the_pool();
    File file;
    file.header.e_entry = 0x40;
    file.segments.push_back({SegmentType::kTls, 0x2800, 0x3000, 0, 4, 12, 0, 8});
    file.segments.push_back({SegmentType::kLoad, 0x2810, 0x3100, 0, 0, 0x100, 6});
    const ObjectPtr object = file.map();
    ASSERT_TRUE(object);
    ASSERT_EQ(object->mapbases.size(), 1u);
    const uintptr_t base = object->mapbases[0].executable;
    EXPECT_EQ(object->mapbases[0].size, 0x4000u);
    EXPECT_EQ(object->segments[0].protection, 5) << "code is never writable";
    EXPECT_EQ(object->segments[1].protection, 3);
    EXPECT_EQ(object->segments[1].address, base + 0x3000);
    const auto* memory = pointer_to<uint8_t>(base);
    EXPECT_THAT((Blob{memory[0x1233], memory[0x300f], memory[0x3010], memory[0x301f], memory[0x31ff]}),
                testing::ElementsAre(0x5A, 0x5A, 0, 0, 0));
    EXPECT_EQ(address_of(object->dynamic.data()), base + 0x3008);
    EXPECT_EQ(object->entry, base + 0x40);
    EXPECT_EQ(object->tls.image, base + 0x3000);
    EXPECT_NE(object->tls.index, File(file).map()->tls.index);
  }
  EXPECT_EQ(streamed, 2 * 0x1244u);
}

TEST_F(LibraryImage, ADamagedFileIsRefusedWithItsReasonAndLeavesNothingBehind) {
  const std::pair<std::function<void(File&)>, const char*> cases[] = {
      {[](File& f) { f.bytes.resize(51); }, "mmap hdrs failed (0x1000 B) at 0x0"},
      {[](File& f) { f.bytes.resize(52 + 4 * 32 - 1); }, "mmap hdrs failed (0x1000 B) at 0x0"},
      {[](File& f) { f.header.e_ident.magic[3] = 'f'; }, "bad elf magic in lib.so"},
      {[](File& f) { f.header.e_ident.file_class = 2; }, "wrong ELF class 2 expected 1 in lib.so"},
      {[](File& f) { f.header.e_ident.encoding = 3; }, "Invalid file encoding 3 in lib.so"},
      {[](File& f) { f.header.e_version = 7; }, "unsupported file version 7 in lib.so"},
      {[](File& f) { f.header.e_type = elf::FileType{1}; }, "unsupported file type 1 in lib.so"},
      {[](File& f) { f.header.e_phentsize = 56; }, "Bad program header size 56 in lib.so"},
      {[](File& f) { f.claimed_count = 0; }, "No program headers found in lib.so"},
      {[](File& f) { f.header.e_phoff = 4097; }, "Program header offset not found in first page in lib.so"},
      {[](File& f) { f.header.e_phoff = 4096 - 127; }, "Elf_Phdr header not found in first page in lib.so"},
      {[](File& f) { f.claimed_count = 11; }, "too many segments 11 in lib.so"},
      {[](File& f) { f.segments[0].p_type = SegmentType::kNote; },
       "Segment#0 type should be either PT_LOAD or PT_NULL but it is 0x4"},
      {[](File& f) { f.segments[0].p_offset = 16; }, "Segment#0 offset should be 0 but it is 0x10"},
      {[](File& f) { f.segments[0].p_filesz = 4097; }, "non-load segment 0 too big (0x1001 B) for lib.so"},
      {[](File& f) {
         f.segments.push_back({{}, 0x3ff0, 0, 0, 17, 17, 0x02000000});
       },
       "read hash failed (0x11 B) at 0x3FF0"},
      {[](File& f) {
         f.segments.push_back({{}, 0x1000, 0, 0, 4097, 17, 0x02000000});
       },
       "segment memory size should be >= file size"},
      {[](File& f) {
         f.segments.push_back({{}, 0x1000, 0, 0, 0, 17, 0x02000000});
       },
       "segment filesize should be greater than 0"},
      {[](File& f) {
         f.segments.push_back({SegmentType::kNote, 0xfffffff0, 0, 0, 32, 32});
       },
       "mmap note failed (0x20 B) at 0xFFFFFFF0"},
      {[](File& f) { f.segments[2].p_filesz = 0x21; }, "segment file size exceeds its memory size in lib.so"},
      {[](File& f) { f.segments[2].p_vaddr = 0x1233; }, "loadable segments overlap in lib.so"},
      {[](File& f) { f.segments[0] = {SegmentType::kLoad, 0, 0x301f, 0, 512, 512, 4}; },
       "loadable segments overlap in lib.so"},
      {[](File& f) { f.segments[2].p_vaddr = 0xffffeff0; },
       "segment ends beyond the address space in lib.so"},
      {[](File& f) { f.segments[2].p_vaddr = 0x7ffff000; },
       "Failed to map -2147483648 Bytes, object too big, lib.so"},
      {[](File& f) { f.bytes.resize(0x2808); }, "read failed (0x8 of 0x10 B read)"},
      {[](File& f) { f.bytes.resize(0x27ff); }, "lseek failed (0x2800 B) lib.so"},
      {[](File& f) { f.segments.pop_back(); }, "no dynamic segment found in lib.so"},
      {[](File& f) { f.add_island_note('3', {2}); }, "too few island descriptors in lib.so"},
      {[](File& f) {
         f.add_island_note('4', {1, 1});
       },
       "Descriptor value -1 in uimg out of range"},
      {[](File& f) {
         f.add_island_note('4', {1, 10});
       },
       "Descriptor value 10 in uimg out of range"},
      {[](File& f) {
         f.add_island_note('4', {11, 21});
       },
       "Descriptor value 21 in uimg out of range"},
      {[](File& f) { f.add_note(0x400, 40, "RTLD_FLAGS:RTLD_SHARED", 1); },
       "get_pool_ids() API is not defined"},
  };
  ASSERT_TRUE(File().map());
  const uint32_t used = mem_heap_used(&threadStackPool.core);
  for (const auto& [damage, reason] : cases) {
    File file;
    damage(file);
    EXPECT_THAT(refusal(file), Contains(reason));
  }
  EXPECT_THAT(refusal(File(), RTLD_PRELOAD), Contains("PreLoad is supported only on root PD"));
  EXPECT_EQ(mem_heap_used(&threadStackPool.core), used);
}

TEST_F(LibraryImage, AStreamThatFailsIsCollectedBeforeTheLoadEnds) {
  stream_on_the_pool();
  File cut_short;
  cut_short.bytes.resize(0x2808);
  EXPECT_THAT(refusal(cut_short), Contains("Segment [1] failed to read or streamed SigVerify for lib.so"));

  static std::atomic<int> posts_of_the_load;
  static thread_local bool loading = false;
  _rtld_vtbl.verify_start = [](auto...) { return loading = true, 0; };
  _rtld_vtbl.pool_post = [](ParJob job, void* argument) {
    return loading && ++posts_of_the_load == 2 ? Status{7} : ZEB_par_post(job, argument);
  };
  streamed = 0;
  EXPECT_THAT(refusal(File()), Contains("Error posting job to par thread"));
  EXPECT_EQ(streamed, 0x1234u);
}

TEST_F(LibraryImage, WhatWasCheckedIsACopyThatTheImagesOwnerCannotChange) {
  static File file;
  file.segments[0] = {SegmentType::kLoad, 0, 0x5000, 0, 512, 512, 4};
  file.add_note(0x3000, 64, "lib.ver.1.0.0.lib.so:2");
  _rtld_vtbl.verify_segment = [](auto, uint32_t index, auto...) {
    if (index == 4) file.put(0x3000 + 12, "lib.ver.1.0.0.lib.so:9");
    file.bytes[500] = 1;
    return 0;
  };
  _rtld_vtbl.check_version = [](const char* version, auto...) { EXPECT_STREQ(version, "lib.so:2"); };
  const LogCapture log;
  EXPECT_EQ(file.map(), nullptr);
  EXPECT_THAT(log.messages(3), Contains("segment 0 failed signature verification (0x200 B) for lib.so"));
}

TEST_F(LibraryImage, AnIslandNoteSplitsTheSegmentsUnlessTheCallerDeclines) {
  File file;
  file.segments.push_back({SegmentType::kLoad, 0x2810, 0x8000, 0, 4, 4, 6});
  file.add_note(0x500, 40, "RTLD_FLAGS:RTLD_BIMG", 1);
  file.add_island_note('4', {1, 20, 1});
  const ObjectPtr object = file.map();
  ASSERT_TRUE(object);
  EXPECT_EQ(object->island_mode, 4u);
  ASSERT_EQ(object->mapbases.size(), 2u);
  EXPECT_EQ(object->segments[1].address, object->mapbases[0].executable);
  EXPECT_EQ(object->segments[2].address, object->mapbases[1].executable + 0x8000);
  EXPECT_EQ(file.map(RTLD_NOW | RTLD_BIMG)->island_mode, 0u);

  _rtld_vtbl.island_mmap2 = nullptr;
  EXPECT_THAT(refusal(file), Contains("uimage v4 not supported"));
}

TEST_F(LibraryImage, AFlagsNoteAddsItsWellFormedEntries) {
  const std::string name = "RTLD_FLAGS" + std::string(22, '_');
  const struct {
    uint32_t offset, size, entry;
    std::string text;
    int flags;
  } cases[] = {
      {0x400, 400, 0, "RTLD_FLAGS:RTLD_LAZY|RTLD_GLOBAL", 0x103},
      {0x400, 400, 1, "RTLD_FLAGS:RTLD_LAZY", 2},  // only the first entry counts in the header page
      {4096 - 400, 400, 1, "RTLD_FLAGS:RTLD_LAZY", 3},
      {0x3000, 2000, 9, name + ":RTLD_UIMG" + std::string(22, ' '), 0x20002},
      {0x3000, 2000, 10, "RTLD_FLAGS:RTLD_LAZY", 2},
      {0x3000, 2000, 0, name + "_:RTLD_LAZY", 2},
      {0x3000, 2000, 0, name + ":RTLD_LAZY" + std::string(23, ' '), 2},
      {0x3000, 2000, 0, "RTLD_FLAGS RTLD_LAZY", 2},
      {0x3000, 32, 0, "RTLD_FLAGS:RTLD_LAZY", 2},  // its NUL lies outside the note
  };
  for (const auto& c : cases) {
    File file;
    file.add_note(c.offset, c.size, "", 1);
    file.put(c.offset + 12 + 148 * c.entry, c.text + '\0');
    EXPECT_EQ(file.map()->open_flags, c.flags) << &c - cases;
  }
}

TEST_F(LibraryImage, TheSymbolTableIsKeptOnlyWhenItLiesWhollyInTheFile) {
  const elf::SectionHeader symbols{0, elf::SectionType::kSymbolTable, 0, 0, 0x3000, 32};
  const elf::SectionHeader strings{0, elf::SectionType::kStringTable, 0, 0, 0x3ff0, 16};
  auto past_the_end = strings;
  ++past_the_end.sh_size;
  const auto map_with = [](File& file, const std::vector<elf::SectionHeader>& sections) {
    file.add_sections(sections);
    return file.map();
  };
  File file;
  EXPECT_EQ(map_with(file, {strings, symbols})->kept_symbols, nullptr);
  const ObjectPtr viewing = map_with(file, {symbols, strings});
  EXPECT_EQ(viewing->kept_symbols->strings.bytes().data(), &file.bytes[0x3ff0]);

  _rtld_vtbl.memio_allowed = [](const char*) { return 1; };
  File mapped;
  EXPECT_EQ(map_with(mapped, {symbols, past_the_end})->kept_symbols, nullptr);
  const ObjectPtr copying = map_with(mapped, {symbols, strings});
  std::fill(mapped.bytes.begin(), mapped.bytes.end(), 0);
  EXPECT_EQ(copying->kept_symbols->strings.bytes().back(), 0x5A);
}

}  // namespace
}  // namespace kandrel::test
