// The platform driver's preloaded libraries: those of the launch settings, each placed when it is asked for.

#include <elf.h>
#include <sys/mman.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "host/drivers/platform_services.h"
#include "host/link/memory.h"
#include "port/drivers/platform.h"
#include "port/vuro.h"

namespace kandrel::host {
namespace {

struct PlacedImages {
  std::mutex mutex;
  std::map<uintptr_t, uint32_t> sizes;
};

struct LibraryFile {
  std::string bytes;
  std::vector<Elf32_Phdr> loadable;
  uint32_t lowest = UINT32_MAX;
  uint32_t size = 0;
};

int protection_of(const Elf32_Phdr& segment) {
  if ((segment.p_flags & PF_X) != 0) return PROT_READ | PROT_EXEC;
  return (segment.p_flags & PF_W) != 0 ? PROT_READ | PROT_WRITE : PROT_READ;
}

// The loader zeroes the tail of a segment but cannot change its protection, so only a writable one may have a
// tail.
bool can_be_placed(const Elf32_Phdr& segment, size_t file_size) {
  const bool writable = (protection_of(segment) & PROT_WRITE) != 0;
  return link::fits(segment.p_offset, segment.p_filesz, file_size) &&
         link::fits(segment.p_vaddr, segment.p_memsz, INT32_MAX) && segment.p_vaddr % VURO_PAGE_SIZE == 0 &&
         (writable ? segment.p_filesz <= segment.p_memsz : segment.p_filesz == segment.p_memsz);
}

// Empty unless every loadable segment can be placed.
std::optional<LibraryFile> read_library(const std::string& path) {
  std::ostringstream contents;
  contents << std::ifstream(path, std::ios::binary).rdbuf();
  LibraryFile file{contents.str()};
  if (file.bytes.size() < VURO_PAGE_SIZE || !file.bytes.starts_with(ELFMAG)) return std::nullopt;
  Elf32_Ehdr header;
  std::memcpy(&header, file.bytes.data(), sizeof header);
  if (!link::fits(header.e_phoff, header.e_phnum * sizeof(Elf32_Phdr), file.bytes.size()))
    return std::nullopt;

  uint32_t end = 0;
  for (size_t index = 0; index < header.e_phnum; ++index) {
    Elf32_Phdr segment;
    std::memcpy(&segment, &file.bytes[header.e_phoff + index * sizeof segment], sizeof segment);
    if (segment.p_type != PT_LOAD) continue;
    if (!can_be_placed(segment, file.bytes.size())) return std::nullopt;
    file.loadable.push_back(segment);
    file.lowest = std::min(file.lowest, segment.p_vaddr);
    end = std::max(end, segment.p_vaddr + segment.p_memsz);
  }
  if (file.loadable.empty()) return std::nullopt;
  file.size = whole_pages(end - file.lowest);
  return file;
}

// Null when Linux refuses.
uint8_t* place(const LibraryFile& file) {
  void* const mapping = mmap(nullptr, file.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  auto* const image = static_cast<uint8_t*>(mapping);
  const auto start_of = [&](const Elf32_Phdr& segment) { return image + (segment.p_vaddr - file.lowest); };
  for (const Elf32_Phdr& segment : file.loadable)
    std::memcpy(start_of(segment), &file.bytes[segment.p_offset], segment.p_filesz);
  for (const Elf32_Phdr& segment : file.loadable)
    mprotect(start_of(segment), segment.p_memsz, protection_of(segment));

  PlacedImages& placed = instance_of<PlacedImages>();
  const std::lock_guard guard(placed.mutex);
  placed.sizes[reinterpret_cast<uintptr_t>(image)] = file.size;
  return image;
}

void describe_segments(const LibraryFile& file, port::preload_segment* records) {
  for (size_t index = 0; index < std::min(file.loadable.size(), port::kMaxPreloadSegments); ++index) {
    const Elf32_Phdr& segment = file.loadable[index];
    records[index] = {segment.p_vaddr, segment.p_memsz, segment.p_filesz,
                      static_cast<uint32_t>(protection_of(segment)), segment.p_offset};
  }
}

}  // namespace

int32_t describe_preload_list(const Call& call) {
  const auto& libraries = settings().preloaded;
  if (call.word(0) == 0) return OBU_EBADARG;
  call.output(0, libraries.empty() ? port::PreloadState::kNone : port::PreloadState::kPresent);
  return call.output<uint32_t>(1, libraries.size());
}

int32_t list_preloaded(const Call& call) {
  const auto& libraries = settings().preloaded;
  auto* entry = call.pointer<port::preload_entry>(0);
  if (entry == nullptr || call.word(1) != libraries.size() * sizeof *entry) return OBU_EBADARG;
  for (const auto& [name, library] : libraries) {
    *entry = {};
    name.copy(entry->name, sizeof entry->name - 1);
    ++entry;
  }
  return OBU_SUCCESS;
}

int32_t map_preloaded(const Call& call) {
  const auto request = call.input<port::preload_request>(0);
  auto* const answer = call.pointer<port::preload_data>(1);
  if (!request || request->name == nullptr || answer == nullptr || call.word(2) == 0 || call.word(3) == 0)
    return OBU_EBADARG;
  const auto library = settings().preloaded.find({request->name, request->name_length});
  if (library == settings().preloaded.end()) return OBU_ENOTFOUND;
  const auto file = read_library(library->second.path);
  const uint8_t* const image = file ? place(*file) : nullptr;
  if (image == nullptr) return OBU_ELOAD;

  describe_segments(*file, call.pointer<port::preload_segment>(2));
  std::memcpy(call.pointer<void>(3), file->bytes.data(), VURO_PAGE_SIZE);
  answer->island_mode = 0;
  answer->elf_address = file->lowest;
  answer->image_size = file->size;
  answer->segment_count = file->loadable.size();
  answer->mapped_address = reinterpret_cast<uintptr_t>(image);
  answer->verified = library->second.verified ? 1 : 0;
  return OBU_SUCCESS;
}

int32_t unmap_preloaded(const Call& call) {
  PlacedImages& placed = instance_of<PlacedImages>();
  const std::lock_guard guard(placed.mutex);
  const auto image = placed.sizes.find(call.word(0));
  if (image == placed.sizes.end() || image->second != call.word(1)) return OBU_ENOMAPPING;
  munmap(call.pointer<void>(0), image->second);
  placed.sizes.erase(image);
  return OBU_SUCCESS;
}

}  // namespace kandrel::host
