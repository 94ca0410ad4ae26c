/* The shape of a remote call: its scalars word, its arguments, and the entries through which a module is
 * called. <kandrel/skeleton.h> turns such a call into that of an ordinary function. */
#pragma once

#include <stdint.h>

/* The scalars word `sc` names the method and counts its arguments, which stand in this order. */
#define REMOTE_SC(method, inputs, outputs, input_handles, output_handles)           \
  ((uint32_t)(method) << 24 | (uint32_t)(inputs) << 16 | (uint32_t)(outputs) << 8 | \
   (uint32_t)(input_handles) << 4 | (uint32_t)(output_handles))

#define REMOTE_SC_METHOD(sc) ((uint32_t)(sc) >> 24 & 0x1f)
#define REMOTE_SC_INPUTS(sc) ((uint32_t)(sc) >> 16 & 0xff)
#define REMOTE_SC_OUTPUTS(sc) ((uint32_t)(sc) >> 8 & 0xff)
#define REMOTE_SC_INPUT_HANDLES(sc) ((uint32_t)(sc) >> 4 & 0xf)
#define REMOTE_SC_OUTPUT_HANDLES(sc) ((uint32_t)(sc)&0xf)

/* The first two methods of every handle-style module: a URI in and a handle out, and that handle in. */
#define REMOTE_SC_OPEN REMOTE_SC(0, 2, 0, 0, 1)
#define REMOTE_SC_CLOSE REMOTE_SC(1, 0, 0, 1, 0)

/* A buffer may have any alignment. An empty one has a null address. */
typedef struct remote_buf {
  void* pv;
  uint32_t len;
} remote_buf;

typedef struct remote_dma_handle {
  int32_t fd;
  uint32_t offset;
} remote_dma_handle;

/* One argument, 8 bytes. A handle is the same bytes seen in two ways. */
typedef union remote_arg {
  remote_buf buf;
  uint64_t h64;          /* the handle of a module's open and close */
  remote_dma_handle dma; /* a handle argument of any other method */
} remote_arg;

/* A module has one of these entries. The handle-style one gets the handle that its open produced. */
typedef int32_t (*skel_invoke)(uint32_t sc, remote_arg* pra);
typedef int32_t (*skel_handle_invoke)(uint64_t h, uint32_t sc, remote_arg* pra);

#ifdef __cplusplus
extern "C" {
#endif

/* Reverse calls, to the modules that the application offers. Any thread may make one, and sleeps until it is
 * answered; the process has one in flight at a time. Once it is exiting they answer OBU_EEXITING. */

int remote_handle_open(const char* name, uint32_t* ph);
int remote_handle_close(uint32_t h);

/* Only buffers travel. Answers the module's result, and writes the outputs only when that is 0.
 * OBU_EUNPACK: the answer did not match the outputs, which may be written in part. */
int remote_handle_invoke(uint32_t h, uint32_t sc, remote_arg* pra);

#ifdef __cplusplus
}
#endif
