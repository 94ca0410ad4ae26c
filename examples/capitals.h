/* The interface of capitals.c, for the library and its application. */
#pragma once

#define CAPITALS_URI "file:///libcapitals_skel.so?capitals_skel_handle_invoke&_modver=1.0"

enum {
  kCapitalsStart = 2, /* in: uint64_t, the id of a queue */
  kCapitalsStop = 3,
};
