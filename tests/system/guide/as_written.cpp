// The examples of docs/applications.md with nothing before them but the lines that the page says they start
// from, so that an example that leans on a declaration of the tests does not compile. guide_test.cpp runs
// them.

#include "prelude.inc"

namespace as_written {

// The examples that start no Shell go on with the one before.
void filter() {
#include "first.inc"

#include "built_in.inc"

#include "memory.inc"
}

void mixer() {
#include "mixer.inc"
}

void shared_buffer() {
#include "shared_buffer.inc"
}

void log() {
#include "log.inc"
}

void records() {
#include "records.inc"
}

void dumps() {
#include "dumps.inc"
}

void journal() {
#include "journal.inc"
}

void listener() {
#include "listener.inc"
}

}  // namespace as_written
