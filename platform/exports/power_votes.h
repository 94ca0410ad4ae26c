// Power votes, as the rest of the shell sees them; hosted libraries use <kandrel/power.h>.
//
// The platform driver keeps the votes. The shell gives each pair of library and context a private context,
// which is all that the driver sees, so that libraries cannot disturb each other and their votes can be
// released with them. It casts two votes of its own, under the name "KANDREL_SHELL".
//
// Any thread may call. The mutex of the vote state is taken after the loader's lock, and before those of the
// heaps and of the deadline client.
#pragma once

#include <kandrel/power.h>

#include <cstdint>

#include "platform/base/status.h"

namespace kandrel {

// The default vote, which lasts until another context votes.
Status kandrel_user_power_set_pd_vote();

// Ends the default vote and the loading vote, unless `context` is one of theirs. A null context therefore
// ends nothing in a process that has not opened a module.
Status kandrel_user_power_reset_pd_vote(void* context);

// The loading vote holds a corner while any module is being opened or closed. Calls nest; the name is only
// logged.
Status kandrel_user_power_set_loading_vote(const char* library);
Status kandrel_user_power_reset_loading_vote(const char* library);

// Replaces the corner of later loading votes. Does nothing before the platform client has started.
void set_loading_vote_corner(uint32_t corner);

// A vote of the shell for a corner, and the empty vote that takes its place.
Status kandrel_user_power_set_vote(void* context, uint32_t corner);
Status kandrel_user_power_reset_vote(void* context);

// Releases the votes of a library that the loader frees. Does nothing while the process is exiting.
void kandrel_release_skel_vote(const char* path);

// While the mode is not 0, every request is logged.
void set_debug_logging_mode(uint32_t mode);
uint32_t get_debug_logging_mode();

}  // namespace kandrel
