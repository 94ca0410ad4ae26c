// The trace driver. Its one method is ZOX_WRITE: a text and its length without the NUL.
#pragma once

namespace kandrel {

inline constexpr char kTracerDevice[] = "/dev/kandrel_tracer";

}  // namespace kandrel
