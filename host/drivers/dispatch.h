// Every driver call is dispatched in one place, where a test can watch it or make it fail. Until a test asks
// for either, that costs a call one test of a flag.
#pragma once

#include <functional>

#include "host/link/journal.h"

namespace kandrel::host {

// `sink` gets each call as it returns, one at a time, on the caller's thread. An empty sink ends the journal.
void set_journal(std::function<void(const JournalEntry&)> sink);

// Faults that may wait at once. While any waits, every driver call looks through them all under one lock, and
// a test needs only a few.
inline constexpr size_t kMostFaults = 256;

// False, and nothing changes, when kMostFaults wait already. A fault that has struck all its `times` waits no
// more.
bool inject_fault(DriverFault fault);
void clear_faults();

}  // namespace kandrel::host
