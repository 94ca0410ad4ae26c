// What standing maps and fd maps have in common: a DSP mapping of the application processor's memory.
// These log, so the state's mutex is not held.
#pragma once

#include "platform/kandrel_invoke/fd_maps.h"

namespace kandrel {

// Has the platform driver validate and map `page`, and makes its memory object, which starts dirty. The
// request gives the fd, the address wanted, the flags and the attributes.
Status make_dsp_mapping(const FdMapRequest& request, const smq_phy_page& page, DspMapping& mapping);

// The last flush of a mapping. When the range cannot be recorded, it flushes the stream's whole cache and
// answers why.
Status flush_for_good(kandrel_mem& mem, AddressRange vaddr);

}  // namespace kandrel
