// A library file that lies in memory, behind the hook table's file operations. Its cursor serves as their
// descriptor and as their context.
#pragma once

#include "platform/rtld/hooks.h"

namespace kandrel {

struct buf_ctx {
  Bytes image;  // the application processor may rewrite it at any time
  uint32_t position = 0;
};

// Replaces close, read, lseek, mmap, munmap and mprotect. A mapping of the file is then a view into the
// image.
void install_image_operations(rtld_vtbl& hooks);

void buf_free(void* context);

}  // namespace kandrel
