// Where x86 linking and the DSP's differ: the numbers of the relocation types, and the order of the two GOT
// words that lazy binding goes through.
#pragma once

#include "tools/pack/image.h"

namespace kandrel::pack {

// Rewrites the body in place. Refuses a relocation that the loader has no equivalent of, naming its symbol.
void convert_relocations(Image& image);

}  // namespace kandrel::pack
