#include "platform/rtld/src/image/load.h"

#include <cerrno>

#include "platform/base/scope.h"

namespace kandrel {
namespace {

constexpr char kMapObject[] = "_rtld_map_object_ex";
constexpr int kOpenBinary = 0x8000;

bool check_architecture(const Load& load) {
  return load.hooks.check_arch == nullptr || load.hooks.check_arch(load.header.e_flags) == 1;
}

bool take_hash_segment(FilePiece& piece, const elf::ProgramHeader& header) {
  if (!piece.take(header.p_offset, header.p_memsz)) {
    return REFUSE("read hash failed (0x%X B) at 0x%X", header.p_memsz, header.p_offset);
  }
  TRACE_HIGH("read hash segment 0x%X -> %p (0x%X B)", header.p_offset, piece.data(), header.p_filesz);
  if (header.p_filesz > header.p_memsz) return REFUSE("segment memory size should be >= file size");
  if (static_cast<int32_t>(header.p_filesz) <= 0) return REFUSE("segment filesize should be greater than 0");
  TRACE_HIGH("protect [%p - %p] (0x%X B) R..", piece.data(), &piece.bytes().back(), piece.size());
  return piece.make_read_only() || REFUSE("Cannot protect hash segment");
}

bool start_verification(Load& load) {
  if (load.hooks.verify_start == nullptr) {
    TRACE_HIGH("%s: sigverify skipped for %s, no function specified!", kMapObject, load.object.path);
    return true;
  }
  uint32_t hash_length = 0;
  if (const auto index = load.program_headers.find_hash_segment()) {
    const elf::ProgramHeader header = *load.program_headers.at(*index);
    if (!take_hash_segment(load.hash_segment, header)) return false;
    hash_length = header.p_memsz;
  }
  return load.hooks.verify_start(load.file.name, load.header_page.data(), kPageSize, load.hash_segment.data(),
                                 hash_length, &load.verification) == 0 ||
         REFUSE("signature verify start failed for %s", load.file.name);
}

bool is_library_version_verification_enabled(const rtld_vtbl& hooks) {
  return hooks.verify_start != nullptr && hooks.check_version != nullptr;
}

bool check_version(const Load& load) {
  if (!is_library_version_verification_enabled(load.hooks)) return true;
  const void* const hashes =
      load.hash_segment.data() != nullptr ? load.hash_segment.data() : pointer_to(kUnmapped);
  uint32_t verdict = 0;
  load.hooks.check_version(load.version ? load.version->data() : nullptr, load.header_page.data(), kPageSize,
                           hashes, load.hash_segment.size(), load.file.name, &verdict);
  return verdict == 0 || REFUSE("library version verification failed for %s", load.file.name);
}

bool check_and_place(Load& load) {
  if ((load.object.open_flags & RTLD_PRELOAD) != 0) return REFUSE("PreLoad is supported only on root PD");
  if (!read_headers(load) || !check_architecture(load) || !start_verification(load)) return false;
  if (!read_notes(load) || !check_version(load)) return false;
  kandrel_load_symtab(load);
  return place_segments(load) && load_segments(load);
}

bool build_record(const LibraryFile& file, rtld_obj& object) {
  Load load(file, object);
  const bool built = check_and_place(load);
  const uint64_t start = rtld_get_time_us(file.hooks);
  if (load.verification != nullptr) file.hooks.verify_stop(load.verification);
  load.header_page.release();
  load.hash_segment.release();
  object.times.unmap = rtld_get_time_us(file.hooks) - start;
  return built;
}

}  // namespace

uint32_t Load::loadable_count() const {
  uint32_t count = 0;
  for (uint32_t index = 0; const auto segment = program_headers.at(index); ++index) {
    if (segment->p_type == elf::SegmentType::kLoad) ++count;
  }
  return count;
}

bool Load::verify(uint32_t index, Bytes data) const {
  return hooks.verify_segment == nullptr ||
         hooks.verify_segment(verification, index, data.data(), data.size()) == 0 ||
         REFUSE("segment %d failed hash verification(0x%X B)", index, data.size());
}

rtld_obj* _rtld_map_object_ex(const char* path, const rtld_vtbl& hooks, RtldPtr<buf_ctx>& image, int mode) {
  const uint64_t start = rtld_get_time_us(hooks);
  const char* const name = without_dot_slash(path);
  const int descriptor = image ? static_cast<int>(address_of(image.get())) : hooks.open(name, kOpenBinary);
  if (descriptor == -1) {
    const int error = errno;
    RTLD_ERROR("%s: cannot open %s, errno %d (%s)", kMapObject, name, error, std::strerror(error));
    return nullptr;
  }
  const ScopeExit close([&] { hooks.close(descriptor); });

  ObjectPtr object = new_record(image.get());
  if (!object) return nullptr;
  const LibraryFile file{hooks, name, image.release(), descriptor};
  object->times.fopen = rtld_get_time_us(hooks) - start;
  return name_record(*object, path, mode) && build_record(file, *object) ? object.release() : nullptr;
}

}  // namespace kandrel
