// The two texts that describe a crash. Their receivers parse them, so every blank and every "*" counts.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/std/buf_bound.h"
#include "port/vuro.h"

namespace kandrel {

// Where an address of code lies.
struct CodeLocation {
  const char* file;
  uintptr_t load_base;
  const char* symbol;
  uintptr_t symbol_address;
};

using CodeLocator = std::optional<CodeLocation> (*)(uintptr_t address);

struct CrashedProcess {
  const char* name;
  uint32_t image_size;  // of the shell
};

// Far larger than the handler's stack: keep it in static storage.
class CrashReport {
 public:
  static constexpr int kTextSize = 4096;

  // Finds the thread, the library, the reason and the call trace, and writes both texts. Call it once.
  void write(const vuro_exception_record& fault, const CrashedProcess& process, CodeLocator locate);

  // Its lines end in "*".
  char* signature() { return crash_Signature; }
  const char* info() const { return crash_Info; }

 private:
  void find_reason(const vuro_exception_record& fault);
  void trace_calls(const vuro_exception_record& fault, CodeLocator locate);
  void write_signature(const vuro_exception_record& fault, const CrashedProcess& process);
  void write_info();

  const char* library_ = nullptr;
  uintptr_t load_base_ = 0;
  char crash_Reason[200] = {};
  char stack_trace[kTextSize] = {};
  char crash_Signature[kTextSize] = {};
  char crash_Info[kTextSize] = {};
};

}  // namespace kandrel
