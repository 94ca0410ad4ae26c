/* Skeletons: checks a remote call against a method's parameters, unpacks it, and writes the results back.
 *
 * Input buffer 0 holds the scalar inputs and the count of every sequence and string, and output buffer 0 the
 * scalar outputs: in parameter order, each aligned to its own size. Either is absent when it would be empty.
 * Each sequence and string has a buffer of its own behind those. A sequence is handed on in place, so it is
 * aligned only as well as the caller aligned it. A string is handed on as a copy that lasts until the method
 * returns: the caller can still write to its buffer, so the skeleton reads it once and checks the copy.
 *
 * In C, a method lists its variables:
 *
 *   static int32_t sum_method(uint32_t sc, remote_arg* pra) {
 *     const int32_t* values; uint32_t count; int64_t total;
 *     const skel_param params[] = {SKEL_IN_SEQUENCE(values, count), SKEL_OUT(total)};
 *     return SKEL_CALL(sc, pra, params, sum(values, count, &total));
 *   }
 *
 * In C++, <kandrel/skeleton_table.h> makes an interface a table. Nothing here keeps any state. */
#pragma once

#include <kandrel/alloc.h>
#include <kandrel/remote.h>
#include <kandrel/status.h>
#include <stdbool.h>
#include <stdint.h>

/* A library writes `SKEL_VERSION(name_skel_handle_invoke);` once for each entry. The shell refuses an entry
 * that does not say which generation of skeleton it is. */
#ifdef __cplusplus
#define SKEL_VERSION(entry) extern "C" const uint32_t entry##_truv_version = 10043
#else
#define SKEL_VERSION(entry) const uint32_t entry##_truv_version = 10043
#endif

/* The answer when there is no memory for the copy of a string, or for the records of a sequence of them. */
#define SKEL_ENOSCRATCH (-1)

/* One of a sequence of strings. The length counts the NUL. */
typedef struct skel_string {
  const char* text;
  uint32_t length;
} skel_string;

typedef enum skel_kind {
  SKEL_KIND_IN,
  SKEL_KIND_OUT,
  SKEL_KIND_IN_STRING,
  SKEL_KIND_IN_STRINGS,
  SKEL_KIND_IN_SEQUENCE,
  SKEL_KIND_OUT_SEQUENCE,
  SKEL_KIND_IN_HANDLE,
  SKEL_KIND_OUT_HANDLE,
} skel_kind;

typedef struct skel_param {
  skel_kind kind;
  uint32_t size;   /* of the scalar, or of one element */
  void* variable;  /* the scalar, or the pointer to the elements */
  uint32_t* count; /* of a sequence */
} skel_param;

/* Scalars of 1, 2, 4 or 8 bytes. An output starts as 0, and reaches the caller only if the method answers 0.
 */
#define SKEL_IN(scalar) \
  { SKEL_KIND_IN, sizeof(scalar), &(scalar), 0 }
#define SKEL_OUT(scalar) \
  { SKEL_KIND_OUT, sizeof(scalar), &(scalar), 0 }

#define SKEL_IN_STRING(text) \
  { SKEL_KIND_IN_STRING, 1, &(text), 0 }

/* A pointer to skel_string. It travels as a buffer of lengths and a buffer for each string, so it must be the
 * last input that has a buffer. */
#define SKEL_IN_STRINGS(strings, count) \
  { SKEL_KIND_IN_STRINGS, sizeof(uint32_t), &(strings), &(count) }

/* An output string is a sequence of characters. */
#define SKEL_IN_SEQUENCE(items, count) \
  { SKEL_KIND_IN_SEQUENCE, sizeof(*(items)), &(items), &(count) }
#define SKEL_OUT_SEQUENCE(items, capacity) \
  { SKEL_KIND_OUT_SEQUENCE, sizeof(*(items)), &(items), &(capacity) }

/* A uint64_t or a remote_dma_handle. */
#define SKEL_IN_HANDLE(handle) \
  { SKEL_KIND_IN_HANDLE, sizeof(uint64_t), &(handle), 0 }
#define SKEL_OUT_HANDLE(handle) \
  { SKEL_KIND_OUT_HANDLE, sizeof(uint64_t), &(handle), 0 }

/* Fills the variables of the array `params` and yields the result of `call`. When the remote call does not
 * match them it yields OBU_EBADARG, with `call` not evaluated and nothing written. */
#define SKEL_CALL(sc, pra, params, call)                                                    \
  __extension__({                                                                           \
    skel_call skel_call_ = skel_begin(sc, pra, params, sizeof(params) / sizeof(*(params))); \
    skel_end(&skel_call_, skel_call_.status == OBU_SUCCESS ? (call) : skel_call_.status);   \
  })

/* The rest of this file is how SKEL_CALL works. */

typedef struct skel_call {
  const skel_param* params;
  uint32_t param_count;
  /* The next argument of each kind. */
  remote_arg *input, *inputs_end, *output, *input_handle, *output_handle;
  remote_buf scalars_in, scalars_out;
  uint32_t read, reserved; /* bytes of those two */
  void* scratch;           /* owned: blocks, each led by the address of the one before */
  int32_t status;
} skel_call;

/* Whether `sc` counts exactly the arguments of the parameters. Also finds the two buffers of scalars. */
static inline bool skel_match_shape(skel_call* call, uint32_t sc, remote_arg* pra) {
  uint32_t of[SKEL_KIND_OUT_HANDLE + 1] = {0};
  for (uint32_t i = 0; i < call->param_count; ++i) ++of[call->params[i].kind];
  const uint32_t inputs = of[SKEL_KIND_IN_STRING] + of[SKEL_KIND_IN_STRINGS] + of[SKEL_KIND_IN_SEQUENCE];
  const bool scalars_in = of[SKEL_KIND_IN] + inputs + of[SKEL_KIND_OUT_SEQUENCE] != 0;
  const bool scalars_out = of[SKEL_KIND_OUT] != 0;
  const uint32_t wanted_in = scalars_in + inputs;
  const uint32_t wanted_out = scalars_out + of[SKEL_KIND_OUT_SEQUENCE];

  const uint32_t in = REMOTE_SC_INPUTS(sc);
  const uint32_t out = REMOTE_SC_OUTPUTS(sc);
  /* A sequence of strings counts its own inputs, which skel_take_strings checks. */
  const bool open_ended = of[SKEL_KIND_IN_STRINGS] != 0;
  if (in < wanted_in || out != wanted_out) return false;
  if (!open_ended && in != wanted_in) return false;
  if (REMOTE_SC_INPUT_HANDLES(sc) != of[SKEL_KIND_IN_HANDLE]) return false;
  if (REMOTE_SC_OUTPUT_HANDLES(sc) != of[SKEL_KIND_OUT_HANDLE]) return false;
  if (call->param_count == 0) return true; /* `pra` may be null */

  call->input = pra;
  call->output = call->inputs_end = pra + in;
  call->input_handle = pra + in + out;
  call->output_handle = call->input_handle + of[SKEL_KIND_IN_HANDLE];
  if (scalars_in) call->scalars_in = (call->input++)->buf;
  if (scalars_out) call->scalars_out = (call->output++)->buf;
  return true;
}

/* The place of the next scalar of a buffer of which `*used` bytes are taken; null when it does not fit. */
static inline char* skel_next_scalar(remote_buf buffer, uint32_t* used, uint32_t size) {
  const uint32_t offset = (*used + size - 1) & ~(size - 1);
  *used = offset + size;
  return *used <= buffer.len ? (char*)buffer.pv + offset : (char*)0; /* NOLINT(modernize-use-nullptr) */
}

static inline bool skel_read_scalar(skel_call* call, void* scalar, uint32_t size) {
  const char* source = skel_next_scalar(call->scalars_in, &call->read, size);
  if (!source) return false;
  __builtin_memcpy(scalar, source, size);
  return true;
}

/* `size` bytes, aligned to 8, that last until skel_end; null when there is no memory. */
static inline void* skel_scratch(skel_call* call, uint32_t size) {
  enum { kLink = 8 };
  char* block = (char*)__wrap_malloc(size <= UINT32_MAX - kLink ? size + kLink : 0); /* 0 answers null */
  if (!block) return block;
  __builtin_memcpy(block, &call->scratch, sizeof(call->scratch));
  call->scratch = block;
  return block + kLink;
}

/* Copies the `length` characters of `buffer`, the NUL included, and checks the copy alone. */
static inline int32_t skel_copy_string(skel_call* call, remote_buf buffer, uint32_t length,
                                       const char** text) {
  if (length == 0 || length > buffer.len) return OBU_EBADARG;
  char* copy = (char*)skel_scratch(call, length);
  if (!copy) return SKEL_ENOSCRATCH;
  __builtin_memcpy(copy, buffer.pv, length);
  if (copy[length - 1] != '\0') return OBU_EBADARG;
  *text = copy;
  return OBU_SUCCESS;
}

static inline bool skel_take_sequence(skel_call* call, const skel_param* param, remote_buf buffer) {
  uint32_t count = 0;
  if (!skel_read_scalar(call, &count, sizeof(count)) || count > buffer.len / param->size) return false;
  __builtin_memcpy(param->variable, &buffer.pv, sizeof(buffer.pv));
  if (param->count) *param->count = count;
  return true;
}

static inline int32_t skel_take_string(skel_call* call, const skel_param* param, remote_buf buffer) {
  uint32_t length = 0;
  if (!skel_read_scalar(call, &length, sizeof(length))) return OBU_EBADARG;
  return skel_copy_string(call, buffer, length, (const char**)param->variable);
}

static inline int32_t skel_take_strings(skel_call* call, const skel_param* param) {
  const remote_buf lengths = (call->input++)->buf;
  if (!skel_take_sequence(call, param, lengths)) return OBU_EBADARG;
  const uint32_t count = *param->count;
  if (count != (uint32_t)(call->inputs_end - call->input)) return OBU_EBADARG;
  skel_string* strings = (skel_string*)0; /* NOLINT(modernize-use-nullptr) */
  if (count != 0) {
    strings = (skel_string*)skel_scratch(call, count * sizeof(skel_string));
    if (!strings) return SKEL_ENOSCRATCH;
  }
  for (uint32_t i = 0; i < count; ++i) {
    skel_string* string = &strings[i];
    __builtin_memcpy(&string->length, (const char*)lengths.pv + i * sizeof(uint32_t), sizeof(uint32_t));
    const int32_t status = skel_copy_string(call, (call->input++)->buf, string->length, &string->text);
    if (status != OBU_SUCCESS) return status;
  }
  *(const skel_string**)param->variable = strings;
  return OBU_SUCCESS;
}

static inline int32_t skel_take(skel_call* call, const skel_param* param) {
  bool sound = true;
  switch (param->kind) {
    case SKEL_KIND_IN:
      sound = skel_read_scalar(call, param->variable, param->size);
      break;
    case SKEL_KIND_OUT:
      __builtin_memset(param->variable, 0, param->size);
      sound = skel_next_scalar(call->scalars_out, &call->reserved, param->size);
      break;
    case SKEL_KIND_IN_STRING:
      return skel_take_string(call, param, (call->input++)->buf);
    case SKEL_KIND_IN_SEQUENCE:
      sound = skel_take_sequence(call, param, (call->input++)->buf);
      break;
    case SKEL_KIND_OUT_SEQUENCE:
      sound = skel_take_sequence(call, param, (call->output++)->buf);
      break;
    case SKEL_KIND_IN_STRINGS:
      return skel_take_strings(call, param);
    case SKEL_KIND_IN_HANDLE:
      __builtin_memcpy(param->variable, call->input_handle++, param->size);
      break;
    case SKEL_KIND_OUT_HANDLE:
      __builtin_memset(param->variable, 0, param->size);
      break;
  }
  return sound ? OBU_SUCCESS : OBU_EBADARG;
}

static inline skel_call skel_begin(uint32_t sc, remote_arg* pra, const skel_param* params, uint32_t count) {
  skel_call call = {.params = params, .param_count = count};
  if (!skel_match_shape(&call, sc, pra)) call.status = OBU_EBADARG;
  for (uint32_t i = 0; i < count && call.status == OBU_SUCCESS; ++i)
    call.status = skel_take(&call, &params[i]);
  return call;
}

static inline int32_t skel_end(skel_call* call, int32_t result) {
  uint32_t written = 0;
  for (uint32_t i = 0; i < call->param_count && result == OBU_SUCCESS; ++i) {
    const skel_param* param = &call->params[i];
    if (param->kind == SKEL_KIND_OUT_HANDLE)
      __builtin_memcpy(call->output_handle++, param->variable, param->size);
    if (param->kind != SKEL_KIND_OUT) continue;
    char* target = skel_next_scalar(call->scalars_out, &written, param->size);
    if (target) __builtin_memcpy(target, param->variable, param->size);
  }
  while (call->scratch) {
    void* block = call->scratch;
    __builtin_memcpy(&call->scratch, block, sizeof(call->scratch));
    __wrap_free(block);
  }
  return result;
}
