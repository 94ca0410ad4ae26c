/* The methods of the module "buffers", which shows what a call brings to a module. */
#pragma once

enum BuffersMethod {
  /* Any arguments, which it leaves alone. */
  kBuffersIgnore = 2,
  /* As many outputs as inputs, each as long as its input: writes each byte's complement. */
  kBuffersInvert,
  /* Writes the two words of every other argument into the last output. */
  kBuffersDescribe,
  /* Logs "buffers: stuck" and never returns. */
  kBuffersHang,
  kBuffersWriteNull,
  /* One output: the number of calls of kBuffersInvert so far. */
  kBuffersCount,
  /* Any inputs and one output, which it fills with "abc...". */
  kBuffersWriteLetters,
  /* Makes the library's finaliser write through null. */
  kBuffersCrashAtUnload,
};
