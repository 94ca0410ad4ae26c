#include "tests/probes/usage.h"

#include <kandrel/skeleton_table.h>

#include "platform/kandrel_heap/heap_instance.h"

namespace kandrel::test {
namespace {

int32_t measure(Usage* usage) {
  *usage = {uHeap.core.used_bytes, rpcHeap.used_bytes, threadStackPool.core.used_bytes,
            static_cast<uint32_t>(vuro_process_get_thread_count())};
  return OBU_SUCCESS;
}

}  // namespace

SKEL_VERSION(usage_skel_invoke);

extern "C" int32_t usage_skel_invoke(uint32_t sc, remote_arg* pra) {
  return skel::method<measure, skel::Out<Usage>>(0, sc, pra);
}

}  // namespace kandrel::test
