#include "platform/olmi_ps/olmi_ps.h"

#include <kandrel/skeleton_table.h>
#include <kandrel/system.h>

#include "platform/base/argument_cursor.h"
#include "platform/base/mutex.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/mod_table/mod_table.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

struct ProcessIds {
  uint32_t asid;
  uint32_t hlos_pid;
};

// Where one entry of the answer goes.
struct Entry {
  MutableBytes ids;
  MutableBytes name;
};

constinit Mutex list_mutex;
constinit process_list_record* process_list = nullptr;

// Refreshes the list, and has `copy` deliver each record, if there is `room` for that many.
template <typename Copy>
Status copy_processes(const char* method, uint32_t room, uint32_t& count, Copy copy) {
  const std::lock_guard guard(list_mutex);
  TRY(ZEB_get_process_list(&count, &process_list));
  TRACE_HIGH("%s: Num processes = %d", method, count);
  REQUIRE(count <= room, OBU_EBADARG);
  for (uint32_t index = 0; index < count; ++index) {
    process_list_record& record = process_list[index];
    record.name[sizeof record.name - 1] = '\0';
    TRACE_HIGH("%s: Copying process %d %s", method, record.asid, record.name);
    TRY(copy(index, record));
  }
  return OBU_SUCCESS;
}

Status olmi_ps_getProcessList(const Entry* entries, uint32_t offered, uint32_t* count) {
  const auto copy = [=](uint32_t index, const process_list_record& record) {
    const Entry& entry = entries[index];
    REQUIRE(entry.name.data() != nullptr && write_at(entry.ids, 0, ProcessIds{record.asid, record.hlos_pid}),
            OBU_EBADARG);
    std_strlcpy(reinterpret_cast<char*>(entry.name.data()), record.name, static_cast<int>(entry.name.size()));
    return OBU_SUCCESS;
  };
  const Status status =
      entries != nullptr ? copy_processes(__func__, offered, *count, copy) : fail(OBU_EBADARG);
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed", __func__);
}

Status olmi_ps_getProcessListSerialized(uint8_t* buffer, uint32_t length, uint32_t* count) {
  const auto copy = [=](uint32_t index, const process_list_record& record) {
    std::memcpy(buffer + index * sizeof record, &record, sizeof record);
    return OBU_SUCCESS;
  };
  const uint32_t room = length / sizeof(process_list_record);
  const Status status = buffer != nullptr ? copy_processes(__func__, room, *count, copy) : fail(OBU_EBADARG);
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed", __func__);
}

// The outputs are the count, the ids of all entries, and then a buffer for each name.
int32_t get_process_list_method(uint64_t /*h*/, uint32_t sc, remote_arg* pra) {
  ArgumentCursor call(sc, pra);
  const auto offered = call.scalars<uint32_t>();
  const MutableBytes count_out = call.output<uint32_t>();
  const MutableBytes ids = call.output<ProcessIds>(offered);
  if (!call.sound() || offered > call.outputs_left()) return OBU_EBADARG;

  const StackPoolPtr<Entry> entries(offered != 0 ? static_cast<Entry*>(__wrap_calloc(offered, sizeof(Entry)))
                                                 : nullptr);
  if (offered != 0 && !entries) return SKEL_ENOSCRATCH;
  uint32_t index = 0;
  call.for_each_length(offered, [&](uint32_t length) {
    entries.get()[index] = {ids.subspan(index * sizeof(ProcessIds)), call.output(length)};
    ++index;
  });
  if (!call.whole()) return OBU_EBADARG;

  uint32_t count = 0;
  TRY(olmi_ps_getProcessList(entries.get(), offered, &count));
  std::memcpy(count_out.data(), &count, sizeof count);
  return OBU_SUCCESS;
}

constexpr skel::Method kMethods[] = {
    get_process_list_method,
    skel::method<olmi_ps_getProcessListSerialized, skel::OutSequence<uint8_t>, skel::Out<uint32_t>>,
};

int32_t olmi_ps_skel_invoke(uint32_t sc, remote_arg* pra) { return skel::dispatch(kMethods, 0, sc, pra); }

void olmi_ps_deregister() { pl_lib_deinit(_pl_mod_table); }

Status olmi_ps_register() {
  const Status status = pl_lib_init(_pl_mod_table) == OBU_SUCCESS
                            ? mod_table_register_static("olmi_ps", olmi_ps_skel_invoke)
                            : fail(OBU_ESTART);
  if (status != OBU_SUCCESS) olmi_ps_deregister();
  return LOG_IF_FAILED(status, "Error 0x%x: %s failed", __func__);
}

}  // namespace

DEFINE_PLATFORM_LIB(olmi_ps, olmi_ps_register, olmi_ps_deregister)

}  // namespace kandrel
