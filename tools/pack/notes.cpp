#include "tools/pack/notes.h"

#include <elf.h>

#include <algorithm>
#include <array>

namespace kandrel::pack {
namespace {

constexpr uint32_t kPlainNote = 0;
constexpr uint32_t kFlagsNote = 1;
constexpr size_t kNoteAlignment = 4;

constexpr size_t kMaxVersionText = 100;
constexpr size_t kMaxFlagsEntry = 64;
constexpr std::array<std::string_view, 7> kFlagNames = {
    "RTLD_SHARED", "RTLD_NOW", "RTLD_LAZY", "RTLD_GLOBAL", "RTLD_LOCAL", "RTLD_BIMG", "RTLD_UIMG"};

// The loader reads the descriptors from byte 36, whatever the note's header says.
constexpr size_t kIslandNameSize = 24;
constexpr uint32_t kOrdinaryMemory = 1;

bool is_dotted_version(std::string_view version) {
  return !version.empty() && version.find_first_not_of("0123456789.") == std::string_view::npos &&
         version.find("..") == std::string_view::npos;
}

void check_descriptors(unsigned version, std::span<const uint32_t> descriptors, size_t loadable_segments) {
  if (version == 2) {
    if (!descriptors.empty()) throw Error("an island note of version 2 takes no descriptors");
    return;
  }
  if (descriptors.size() != loadable_segments) {
    throw Error("the island note needs " + std::to_string(loadable_segments) +
                " descriptors, one for each loadable segment");
  }
  if (std::ranges::all_of(descriptors, [](uint32_t value) { return value == kOrdinaryMemory; })) {
    throw Error("the island descriptors put no segment in island memory");
  }
  const auto in_range = [](uint32_t value) {
    return value <= kOrdinaryMemory || (value >= 11 && value <= 20);
  };
  if (version == 4 && !std::ranges::all_of(descriptors, in_range)) {
    throw Error("the descriptors of an island note of version 4 are 0, 1 or 11 to 20");
  }
}

}  // namespace

Bytes make_note(std::string_view name, uint32_t type, ByteView description, size_t name_size) {
  Bytes name_field = bytes_of(name);
  name_field.resize(std::max(name_size, name.size() + 1));
  Bytes note;
  append_record(note, Elf32_Nhdr{static_cast<uint32_t>(name_field.size()),
                                 static_cast<uint32_t>(description.size()), type});
  for (const ByteView field : {ByteView(name_field), description}) {
    append(note, field);
    pad(note, kNoteAlignment);
  }
  return note;
}

Bytes version_note(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || !is_dotted_version(text.substr(colon + 1))) {
    throw Error("the version \"" + std::string(text) + "\" is not of the form NAME:1.2.3");
  }
  if (text.size() > kMaxVersionText) throw Error("the name and version are longer than 100 characters");
  return make_note("lib.ver.1.0.0." + std::string(text), kPlainNote);
}

Bytes flags_note(std::span<const std::string> flags) {
  // One entry must hold them all: the loader reads no second entry of a note in the header page.
  std::string entry = "RTLD_FLAGS";
  char separator = ':';
  for (const std::string& flag : flags) {
    if (std::ranges::find(kFlagNames, flag) == kFlagNames.end())
      throw Error("unknown open flag \"" + flag + "\"");
    entry += separator + flag;
    separator = '|';
  }
  if (entry.size() > kMaxFlagsEntry) throw Error("too many open flags for one note");
  return make_note(entry, kFlagsNote);
}

Bytes island_note(unsigned version, std::span<const uint32_t> descriptors, size_t loadable_segments) {
  if (version < 2 || version > 4) throw Error("the version of an island note is 2, 3 or 4");
  check_descriptors(version, descriptors, loadable_segments);
  Bytes description;
  for (const uint32_t descriptor : descriptors) append_record(description, descriptor);
  return make_note("uimg.dl.ver." + std::to_string(version) + ".0.0", kPlainNote, description,
                   kIslandNameSize);
}

}  // namespace kandrel::pack
