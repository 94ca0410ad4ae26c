// The relocations of the processor's ABI. The passes over the two tables of a library may run side by side.
// Each answers false when the library cannot be linked, mostly with a loader error, and undoes nothing.
#pragma once

#include "platform/rtld/object.h"

namespace kandrel {

[[nodiscard]] bool _rtld_relocate_nonplt_objects(const rtld_obj& object);

// Points every PLT slot at the stub that has it resolved on the first call.
[[nodiscard]] bool _rtld_relocate_plt_lazy(const rtld_obj& object);

// Resolves every PLT slot now.
[[nodiscard]] bool _rtld_relocate_plt_objects(const rtld_obj& object);

// Tells the PLT's stubs where the resolver is, and whose they are.
void _rtld_setup_pltgot(const rtld_obj& object);

}  // namespace kandrel
