#pragma once

namespace kandrel {

// The loader's hook: whether the platform has preloaded a library of this name. Any thread may ask; the first
// fetches the list, which is then kept.
bool get_preload_status(const char* path);

}  // namespace kandrel
