// What the shell asks of the processor: its stack frames, and which memory can be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kandrel::port {

// What return addresses saved in stack frames are XORed with.
inline uint32_t frame_key() { return 0; }

// The two words that a frame pointer points at.
struct StackFrame {
  uintptr_t caller_frame;
  uintptr_t saved_return;  // XORed with the frame key

  [[nodiscard]] uintptr_t return_address() const { return saved_return ^ frame_key(); }
};

// The frame pointer of the function that this is written in. Keep that function out of line.
[[gnu::always_inline]] inline uintptr_t frame_pointer() {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

[[gnu::always_inline]] inline uintptr_t stack_pointer() {
  uintptr_t value = 0;
  asm volatile("mov %%esp, %0" : "=r"(value));
  return value;
}

struct StackBounds {
  uintptr_t low;
  uintptr_t high;  // one past the top
};

// The stack that the calling thread really runs on, which need not be the one in its attributes.
StackBounds stack_bounds();

// The frame at `address`, if that lies within the calling thread's stack. Makes no system call.
std::optional<StackFrame> read_own_frame(uintptr_t address);

// The frame at `address`, on any thread's stack, if it can be read without a fault.
std::optional<StackFrame> read_frame(uintptr_t address);

// Whether every byte of the range can be read without a fault. One system call for each page.
bool is_readable(uintptr_t address, size_t size);

// Tells the processor that the caller is spinning.
inline void pause() { __builtin_ia32_pause(); }

}  // namespace kandrel::port
