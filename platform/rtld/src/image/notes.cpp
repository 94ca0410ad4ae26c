// The notes of a library: where it wants to be placed, its version, and open flags of its own.

#include <algorithm>
#include <string_view>

#include "platform/rtld/src/image/load.h"

namespace kandrel {
namespace {

constexpr size_t kNameOffset = sizeof(elf::NoteHeader);
constexpr size_t kIslandDescriptorsOffset = 36;
constexpr std::string_view kVersionPrefix = "lib.ver.1.0.0.";

constexpr uint32_t kFlagsNoteType = 1;
constexpr uint32_t kMaxFlagEntries = 10;
constexpr uint32_t kFlagEntryStride = 148;
constexpr size_t kMaxFlagEntry = 64;
constexpr size_t kMaxFlagEntryName = 32;

constexpr std::pair<std::string_view, IslandMode> kIslandNotes[] = {
    {"uimg.dl.ver.1.0.0", kWholeIsland},
    {"uimg.dl.ver.2.0.0", kWholeIsland},
    {"uimg.dl.ver.3.0.0", kSplitIsland},
    {"uimg.dl.ver.4.0.0", kSplitIslandWithPool},
};

constexpr std::pair<std::string_view, int> kFlagWords[] = {
    {"RTLD_SHARED", RTLD_SHARED}, {"RTLD_NOW", RTLD_NOW},     {"RTLD_LAZY", RTLD_LAZY},
    {"RTLD_GLOBAL", RTLD_GLOBAL}, {"RTLD_LOCAL", RTLD_LOCAL}, {"RTLD_BIMG", RTLD_BIMG},
    {"RTLD_UIMG", RTLD_UIMG},
};

// Up to its NUL, or to the end of the note.
std::string_view text_at(Bytes note, size_t offset) {
  const Bytes rest = note.subspan(std::min(offset, note.size()));
  const auto end = std::find(rest.begin(), rest.end(), 0);
  return {reinterpret_cast<const char*>(rest.data()), static_cast<size_t>(end - rest.begin())};
}

int length_of(std::string_view text) { return static_cast<int>(text.size()); }

void rtld_update_dlopen_flags(rtld_obj& object, std::string_view value) {
  for (const auto& [word, bit] : kFlagWords) {
    if (value.find(word) != std::string_view::npos) object.open_flags |= bit;
  }
}

void apply_flag_entry(rtld_obj& object, std::string_view entry) {
  const size_t colon = entry.find(':');
  if (entry.size() > kMaxFlagEntry || colon > kMaxFlagEntryName) return;
  const std::string_view name(entry.data(), colon);
  const std::string_view value(entry.data() + colon + 1, entry.size() - colon - 1);
  LOG_HIGH("note_name : %.*s note_value: %.*s ", length_of(name), name.data(), length_of(value),
           value.data());
  if (name.starts_with("RTLD_FLAGS")) rtld_update_dlopen_flags(object, value);
}

IslandMode island_mode_of(std::string_view name) {
  for (const auto& [prefix, mode] : kIslandNotes) {
    if (name.starts_with(prefix)) return mode;
  }
  return kNoIsland;
}

bool take_island_note(Load& load, Bytes note, IslandMode mode) {
  const bool supported =
      mode == kSplitIslandWithPool ? load.hooks.island_mmap2 != nullptr : load.hooks.island_mmap != nullptr;
  if (!supported) return REFUSE("uimage v%d not supported", mode);
  load.object.island_mode = mode;
  LOG_HIGH("loading into uimage v%d: %s", mode, load.file.name);
  for (uint32_t index = 0; load.is_split() && index < load.loadable_count(); ++index) {
    const auto descriptor = read_at<uint32_t>(note, kIslandDescriptorsOffset + index * sizeof(uint32_t));
    if (!descriptor) return REFUSE("too few island descriptors in %s", load.file.name);
    load.island_descriptors[index] = *descriptor;
  }
  return true;
}

void take_version_note(Load& load, std::string_view text) {
  LOG_HIGH("library version for %s is %.*s", load.file.name, length_of(text), text.data());
  auto& version = load.version.emplace();
  std::copy_n(text.begin(), std::min(text.size(), version.size() - 1), version.begin());
}

bool apply_note(Load& load, Bytes note, uint32_t mapped, bool islands_allowed) {
  std::string_view name = text_at(note, kNameOffset);
  LOG_HIGH("note name: %.*s", length_of(name), name.data());
  const IslandMode island =
      islands_allowed && load.object.island_mode == kNoIsland ? island_mode_of(name) : kNoIsland;
  if (island != kNoIsland) return take_island_note(load, note, island);

  if (!load.version && name.starts_with(kVersionPrefix)) {
    name.remove_prefix(kVersionPrefix.size());
    take_version_note(load, name);
  } else if (read_at<uint32_t>(note, offsetof(elf::NoteHeader, n_type)) == kFlagsNoteType) {
    _rtld_parse_note_info_section(load.object, note, mapped);
  }
  return true;
}

// The note's file bytes, in the header page or in `piece`.
std::optional<Bytes> find_note(const Load& load, const elf::ProgramHeader& header, FilePiece& piece) {
  if (!load.file.holds(header.p_offset, header.p_filesz)) return std::nullopt;
  if (fits(header.p_offset, header.p_filesz, kPageSize - 1)) {
    TRACE_HIGH("note resides in first page");
    return slice(load.header_page.bytes(), header.p_offset, header.p_filesz);
  }
  if (!piece.take(header.p_offset, std::max(header.p_filesz, header.p_memsz))) return std::nullopt;
  TRACE_HIGH("read note segment 0x%X -> %p (0x%X B)", header.p_offset, piece.data(), header.p_filesz);
  return piece.bytes().first(header.p_filesz);
}

bool read_note(Load& load, uint32_t index, const elf::ProgramHeader& header, bool islands_allowed) {
  TRACE_HIGH("found note segment");
  FilePiece piece(load.file);
  const auto note = find_note(load, header, piece);
  if (!note) return REFUSE("mmap note failed (0x%X B) at 0x%X", header.p_memsz, header.p_offset);
  if (!load.verify(index, *note) || !apply_note(load, *note, piece.size(), islands_allowed)) return false;
  if (piece.data() != nullptr) TRACE_HIGH("unmap NOTE segment %p 0x%X", piece.data(), piece.size());
  return true;
}

}  // namespace

void _rtld_parse_note_info_section(rtld_obj& object, Bytes note, uint32_t mapped) {
  for (uint32_t index = 0; index < kMaxFlagEntries && index * kFlagEntryStride <= mapped; ++index) {
    const size_t offset = kNameOffset + index * kFlagEntryStride;
    const std::string_view entry = text_at(note, offset);
    const bool terminated = offset + entry.size() < note.size();
    if (terminated) apply_flag_entry(object, entry);
  }
}

bool read_notes(Load& load) {
  // Decided before a flags note can add to the mode.
  const bool islands_allowed = (load.object.open_flags & RTLD_BIMG) == 0;
  for (uint32_t index = 0; const auto header = load.program_headers.at(index); ++index) {
    if (header->p_type == elf::SegmentType::kNote && !read_note(load, index, *header, islands_allowed))
      return false;
  }
  return true;
}

}  // namespace kandrel
