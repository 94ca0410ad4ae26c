// One library on its way from a file to a record, and the steps that take it there. Each step that fails
// leaves a loader error. Nobody else can see the record yet, so none of them takes the loader lock.
#pragma once

#include "platform/rtld/src/image/library_file.h"
#include "platform/rtld/src/image/record.h"

namespace kandrel {

inline constexpr uint32_t kMaxProgramHeaders = 10;

// The values of rtld_obj::island_mode.
enum IslandMode : uint32_t {
  kNoIsland = 0,
  kWholeIsland = 2,
  kSplitIsland = 3,          // the note says for each loadable segment where it goes
  kSplitIslandWithPool = 4,  // and its descriptor is passed to the mapper
};

struct Load {
  Load(const LibraryFile& library, rtld_obj& record) : file(library), hooks(library.hooks), object(record) {}

  const LibraryFile& file;
  const rtld_vtbl& hooks;
  rtld_obj& object;

  // Everything that steers the load is read from this one copy of the first page.
  FilePiece header_page{file};
  elf::Header header{};
  elf::ProgramHeaders program_headers;

  FilePiece hash_segment{file};
  SigVerifyContext* verification = nullptr;

  // From the notes. The text is one character longer than a valid one may be.
  std::optional<std::array<char, 102>> version;
  std::array<uint32_t, kMaxProgramHeaders> island_descriptors{};

  [[nodiscard]] uint32_t loadable_count() const;

  [[nodiscard]] bool is_split() const { return object.island_mode >= kSplitIsland; }

  // Which of the record's blocks holds the `index`th loadable segment.
  [[nodiscard]] uint32_t block_index(uint32_t index) const {
    constexpr uint32_t kOrdinaryMemory = 1;
    return is_split() && island_descriptors[index] == kOrdinaryMemory ? 1 : 0;
  }

  // Checks the file bytes of a program header against the signature, when there is a hook for that.
  [[nodiscard]] bool verify(uint32_t index, Bytes data) const;
};

// Builds the record of the file at `path`, or of `image` if that is set. The record takes the image over.
rtld_obj* _rtld_map_object_ex(const char* path, const rtld_vtbl& hooks, RtldPtr<buf_ctx>& image, int mode);

// Builds the record of a library on the preload list. A failure gives the image back to the driver.
rtld_obj* _rtld_map_object_ex_preload(const char* path, const rtld_vtbl& hooks, int mode);

// Takes the header page and checks the ELF header in it.
bool read_headers(Load& load);

bool read_notes(Load& load);

// Never fails the load, and clears the loader error.
void kandrel_load_symtab(const Load& load);

// Describes the loadable segments, and maps writable blocks for them.
bool place_segments(const Load& load);

// Fills the blocks and verifies what it has read.
bool load_segments(const Load& load);

// The protection of a segment with these flags. Code is never writable.
int protflags(uint32_t p_flags);

// Adds the open flags that a note of type 1 asks for. `mapped` is 0 for a note in the header page.
void _rtld_parse_note_info_section(rtld_obj& object, Bytes note, uint32_t mapped);

}  // namespace kandrel
