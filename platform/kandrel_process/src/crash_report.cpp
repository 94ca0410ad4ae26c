#include "platform/kandrel_process/src/crash_report.h"

#include <algorithm>
#include <iterator>

#include "platform/base/bounds.h"
#include "platform/kandrel_process/exception_info.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/rtld/skel_name.h"
#include "platform/std/format.h"
#include "platform/std/strings.h"
#include "port/processor.h"

namespace kandrel {
namespace {

constexpr char kDomainName[] = "rUBO0";
constexpr char kandrel_shell[] = "kandrel_shell";
constexpr char kUnknown[] = "Unknown";
constexpr char kUnknownTrace[] = "                Unknown*";
constexpr uintptr_t kUnknownLoadBase = 0xdeadd00d;

constexpr uint32_t kCauseMask = 0xff;
constexpr uintptr_t kFrameAlignment = 8;
constexpr uintptr_t kLargestFrame = 65528;

// By cause code.
constexpr const char* kReasons[] = {
    "for unknown reason",
    "due to precise exception occurrence",
    "due to NMI occurrence",
    "due to TLBMISS RW occurrence",
    "because Interrupt was raised on reserved vector, should never happen",
    "due to Kernel Assert",
    "because trap0(#num) was called with unsupported num",
    "because trap1 is not supported. Using Trap1 causes this error",
    " because Application called vuro_exit() ",
    "for unknown reason",
    "due to TLBMISS X (execution)",
    "because Running thread stopped due to Fatal error on other HW thread",
    "because Application called vuro_fatal_exit()",
    "because Kernel received an invalid L1 interrupt",
    "because Kernel received an floating point error",
};

const char* file_name_of(const CodeLocation& location) {
  return std_strbegins(location.file, kShellObjectName) != nullptr ? kandrel_shell : location.file;
}

void append_entry(BufBound& trace, uintptr_t address, const CodeLocation& location) {
  BufBound_Printf(&trace, "[<%p>] %s+0x%X:     (%s) *", pointer_to(address), location.symbol,
                  address - location.symbol_address, file_name_of(location));
}

// The frame at `address`, unless it is unreadable or does not lead a plausible way up the stack.
std::optional<port::StackFrame> sound_frame(uintptr_t address) {
  const auto frame = port::read_frame(address);
  if (!frame || frame->caller_frame <= address) return std::nullopt;
  const uintptr_t distance = frame->caller_frame - address;
  return distance <= kLargestFrame && is_aligned(distance, kFrameAlignment) ? frame : std::nullopt;
}

const char* yes_or_no(ProcessMode bit) { return process_mode_has(bit) ? "Yes" : "No"; }

void append_registers(BufBound& text, const vuro_exception_record& fault) {
  BufBound_Printf(&text,
                  "Fault PC   :    0x%X *"
                  "LR         :    0x%X *"
                  "SP         :    0x%X *"
                  "Bad VA     :    0x%X *"
                  "FP         :    0x%X *"
                  "SSR        :    0x%X *"
                  "Error code :    0x%X *",
                  fault.pc, fault.lr, fault.sp, fault.bad_address, fault.fp, fault.ssr, fault.cause);
}

void append_attributes(BufBound& text) {
  const bool is_unsigned =
      process_mode_has(ProcessMode::kUnsigned) || process_mode_has(ProcessMode::kSystemUnsigned);
  BufBound_Printf(&text,
                  "PD type    : %s *"
                  "SysUnsigned : %s *"
                  "Critical   : %s *"
                  "Caller lvl : %d *"
                  "attrs      : %08X *",
                  is_unsigned ? "Unsigned" : "Signed", yes_or_no(ProcessMode::kSystemUnsigned),
                  yes_or_no(ProcessMode::kCritical), heap_caller_level(), kandrel_process_mode.load());
}

}  // namespace

void CrashReport::write(const vuro_exception_record& fault, const CrashedProcess& process,
                        CodeLocator locate) {
  find_reason(fault);
  trace_calls(fault, locate);
  write_signature(fault, process);
  write_info();
}

void CrashReport::find_reason(const vuro_exception_record& fault) {
  const uint32_t cause = fault.cause & kCauseMask;
  if (const ExceptionInfo raised = last_exception_info();
      cause == VURO_CAUSE_RAISED && raised.thread == fault.thread) {
    std_strlcpy(crash_Reason, raised.reason, sizeof crash_Reason);
  }
  std_strlcat(crash_Reason, kReasons[cause < std::size(kReasons) ? cause : 0], sizeof crash_Reason);
}

void CrashReport::trace_calls(const vuro_exception_record& fault, CodeLocator locate) {
  BufBound trace;
  BufBound_Init(&trace, stack_trace, sizeof stack_trace);

  const auto origin = locate(fault.pc);
  library_ = origin ? file_name_of(*origin) : kUnknown;
  load_base_ = origin ? origin->load_base : kUnknownLoadBase;
  if (origin) append_entry(trace, fault.pc, *origin);

  uintptr_t address = fault.lr;
  for (auto frame = sound_frame(fault.fp); frame; frame = sound_frame(frame->caller_frame)) {
    if (const auto location = locate(address)) append_entry(trace, address, *location);
    if (BufBound_Wrote(&trace) == 0 || BufBound_Left(&trace) <= 0) break;
    address = frame->saved_return ^ fault.frame_key;
  }
  if (BufBound_Wrote(&trace) == 0) BufBound_Puts(&trace, kUnknownTrace);
  BufBound_ForceNullTerm(&trace);
}

void CrashReport::write_signature(const vuro_exception_record& fault, const CrashedProcess& process) {
  vuro_thread_attr_t thread{};
  if (vuro_thread_attr_get(fault.thread, &thread) != VURO_OK) vuro_thread_attr_init(&thread, kUnknown);
  const uint64_t shell_base = align_down(reinterpret_cast<uintptr_t>(&append_registers), kMiB);

  BufBound text;
  BufBound_Init(&text, crash_Signature, sizeof crash_Signature);
  BufBound_Printf(
      &text,
      "############################### Process on %s CRASHED!!!!!!! ########################################*"
      "--------------------- Crash Details are furnished below ------------------------------------*"
      "Process \"%s\" crashed in thread \"%s\" %s*"
      "Crashed Shared Object \"%s\" load address : 0x%p *"
      "%s load address : %llX  and size : %X *",
      kDomainName, process.name, thread.name, crash_Reason, library_, pointer_to(load_base_), kandrel_shell,
      shell_base, process.image_size);
  append_registers(text, fault);
  append_attributes(text);
  BufBound_Printf(&text,
                  "Call trace : *"
                  "%s----------------------------- End of Crash Report "
                  "--------------------------------------------------*"
                  "Please refer to Torvane SDK documentation \"<TORVANE_SDK_ROOT>/docs/tools/debug.html\" "
                  "for debugging the user PD exceptions.*",
                  stack_trace);
  BufBound_ForceNullTerm(&text);
}

void CrashReport::write_info() {
  std::replace(std::begin(stack_trace), std::end(stack_trace), '*', '\n');
  std_snprintf(
      crash_Info, sizeof crash_Info,
      "----------------------------------- Dynamic User PD crash info ---------------------------------\n"
      "PD Crash reason: %s \n"
      "PD Crashed Shared Object: %s\n"
      "PD Call trace :\n"
      "%s----------------------------------- End of PD Crash Info ----------------------------------------\n",
      crash_Reason, library_, stack_trace);
}

}  // namespace kandrel
