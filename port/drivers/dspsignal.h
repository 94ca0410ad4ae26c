// The signal driver. It has no methods: once it is open, a message queue carries signal ids both ways, each
// as one word.
#pragma once

#include <vuro/signal.h>

namespace kandrel::port {

inline constexpr char kDspsignalDevice[] = "/dev/kandrel-dspsignal";

// With the process id.
inline constexpr char kDspsignalQueueFormat[] = "sigs%x";

// Of the longest message that the queue admits, so that a receive needs a buffer of this size. A signal id
// itself is one word.
inline constexpr uint32_t kDspsignalLongestMessage = 64;

// The kernel sets these bits if the application dies, for a wait that only the application could end. The
// signal must last as long as the process.
void signal_when_application_ends(vuro_signal_t* signal, uint32_t bits);

}  // namespace kandrel::port
