/* What the library "filter" and its application agree on. */
#pragma once

#define FILTER_INTERFACE "?filter_skel_handle_invoke&_modver=1.0"

/* Methods 0 and 1 are the open and the close. */
enum FilterMethod {
  /* (uint32_t window, in int16_t[], out int16_t[], out uint32_t peak): the mean of each latest `window`
     samples. */
  kFilterSmooth = 2,
  /* (): writes through a null pointer, to show a crash report. */
  kFilterFault,
  /* (in handle, uint32_t count, out uint32_t peak): the peak of `count` samples in a buffer that the
     application has shared as an fd. */
  kFilterPeak,
};
