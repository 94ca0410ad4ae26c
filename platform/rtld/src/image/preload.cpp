// The record of a library that the platform driver has placed, protected and verified.

#include "platform/rtld/src/image/load.h"

namespace kandrel {
namespace {

static_assert(sizeof(seg_info) == sizeof(port::preload_segment) &&
              offsetof(seg_info, file_offset) == offsetof(port::preload_segment, file_offset));

struct Preload {
  const rtld_vtbl& hooks;
  rtld_obj& object;
  port::rtld_map_desc& desc;
  port::preload_request request{};
  port::preload_data answer{};
  RtldPtr<uint8_t> header_page;
  elf::Header header{};
  elf::ProgramHeaders program_headers;
};

int buf_no_mprotect(void* /*address*/, size_t /*length*/, int /*protection*/, void* /*context*/) { return 0; }

int release_image(void* address, size_t length, void* desc) {
  return _rtld_vtbl.shared_munmap(address, length, static_cast<const port::rtld_map_desc*>(desc));
}

bool refuse_answer(const Preload& preload) {
  return REFUSE("Failed to map and get preload data for %s", preload.request.name);
}

bool prepare(Preload& preload) {
  rtld_obj& object = preload.object;
  rtld_mapbase* const block = rtld_new<rtld_mapbase>();
  if (block == nullptr) return REFUSE("failed to alloc %d bytes for mapbases", sizeof *block);
  block->release = release_image;
  block->protect = preload.hooks.mprotect;
  object.mapbases = {block, 1};

  seg_info* const segments = rtld_new<seg_info>(port::kMaxPreloadSegments);
  if (segments == nullptr) return REFUSE("Failed to allocate seg_info");
  object.segments = {segments, 0};
  preload.header_page.reset(rtld_new<uint8_t>(kPageSize));
  if (!preload.header_page) return REFUSE("Failed to allocate pHdrs");

  const char* const name = without_dot_slash(object.path);
  preload.request = {name, std::strlen(name), static_cast<uint32_t>(object.open_flags)};
  preload.answer = {.pHdrs = preload.header_page.get(), .seg_info = segments};
  return true;
}

// From its success on, freeing the record gives the image back.
bool have_it_mapped(Preload& preload) {
  const auto& [request, answer] = std::tie(preload.request, preload.answer);
  if (preload.hooks.preload_data(&request, &answer) != OBU_SUCCESS) return refuse_answer(preload);
  rtld_mapbase& block = preload.object.mapbases.front();
  block.elf_address = answer.elf_address;
  block.executable = block.writable = answer.mapped_address;
  block.size = answer.image_size;
  LOG_HIGH("mapped [%p - %p] (%ld Bytes)", pointer_to(block.executable),
           pointer_to(block.executable + block.size), static_cast<long>(block.size));
  preload.desc = {request.name,
                  request.name_length,
                  answer.seg_info,
                  answer.segment_count,
                  answer.segment_count * sizeof(seg_info),
                  request.mode,
                  request.driver_word};
  return true;
}

size_t count_loadable(const elf::ProgramHeaders& headers) {
  size_t count = 0;
  for (uint32_t index = 0; const auto header = headers.at(index); ++index) {
    if (header->p_type == elf::SegmentType::kLoad) ++count;
  }
  return count;
}

bool take_answer(Preload& preload) {
  const Bytes page(preload.header_page.get(), kPageSize);
  preload.header = *read_at<elf::Header>(page, 0);
  const auto table = slice(page, preload.header.e_phoff, preload.header.e_phnum * sizeof(elf::ProgramHeader));
  if (!table || preload.answer.segment_count > port::kMaxPreloadSegments) return refuse_answer(preload);
  preload.program_headers = elf::ProgramHeaders(*table);
  if (count_loadable(preload.program_headers) > preload.answer.segment_count) return refuse_answer(preload);

  rtld_obj& object = preload.object;
  object.segments = {object.segments.data(), preload.answer.segment_count};
  object.island_mode = preload.answer.island_mode;
  object.times_printed = true;
  for (seg_info& segment : object.segments) segment.protect = buf_no_mprotect;
  return true;
}

bool check_architecture(const Preload& preload) {
  return preload.hooks.check_arch == nullptr || preload.hooks.check_arch(preload.header.e_flags) == 1 ||
         REFUSE("Failed to perform version check during preload.");
}

bool settle_segments(const Preload& preload) {
  const rtld_mapbase& block = preload.object.mapbases.front();
  auto segment = preload.object.segments.begin();
  for (uint32_t index = 0; const auto header = preload.program_headers.at(index); ++index) {
    if (header->p_type != elf::SegmentType::kLoad) continue;
    const uint32_t offset = header->p_vaddr - block.elf_address;
    if (!fits(offset, header->p_memsz, block.size)) return refuse_answer(preload);
    (segment++)->address = block.executable + offset;
    zero_tail({pointer_to<uint8_t>(block.writable + offset), header->p_memsz}, header->p_filesz);
  }
  return true;
}

bool check_verdict(const Preload& preload) {
  const bool required = preload.hooks.verify_start != nullptr && preload.hooks.stream_start != nullptr;
  return !required || preload.answer.verified != 0 || REFUSE("SigVerify failed for %s", preload.request.name);
}

bool build_record(Preload& preload) {
  return prepare(preload) && have_it_mapped(preload) && take_answer(preload) && check_architecture(preload) &&
         settle_segments(preload) && check_verdict(preload) &&
         record_other_segments(preload.object, preload.header, preload.program_headers);
}

}  // namespace

rtld_obj* _rtld_map_object_ex_preload(const char* path, const rtld_vtbl& hooks, int mode) {
  RtldPtr<port::rtld_map_desc> desc(rtld_new<port::rtld_map_desc>());
  if (!desc) {
    RTLD_ERROR("failed to alloc %d bytes", sizeof *desc);
    return nullptr;
  }
  ObjectPtr object = new_record(desc.get());
  if (!object) return nullptr;
  Preload preload{hooks, *object, *desc.release()};
  return name_record(*object, path, mode) && build_record(preload) ? object.release() : nullptr;
}

}  // namespace kandrel
