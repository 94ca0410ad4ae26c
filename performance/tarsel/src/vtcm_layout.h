// How a block of VTCM divides into pages.
#pragma once

#include <kandrel/compute_resource.h>

namespace kandrel {

// With `partial_tail`, an end that fills part of one larger page is listed as one page of its own size.
void describe_vtcm_block(uint32_t start, uint32_t size, bool partial_tail,
                         compute_resource_vtcm_layout& layout);

}  // namespace kandrel
