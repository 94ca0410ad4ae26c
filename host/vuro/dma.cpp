// The DMA engine. Here a copy is over by the time that it has been started.
#include <cstring>

#include "port/compute.h"

void kandrel::port::start_dma(dma_descriptor& descriptor) {
  std::memcpy(reinterpret_cast<void*>(descriptor.destination), reinterpret_cast<void*>(descriptor.source),
              descriptor.control & dma_descriptor::kLengthMask);
  descriptor.control |= dma_descriptor::kDone;
}
