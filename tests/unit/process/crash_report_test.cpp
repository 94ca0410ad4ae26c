/*
 * Feeds made-up exception records and stacks to a crash report and checks its two texts: the
 * signature, whose lines end in `*`, and the info, whose lines end in newlines. A test adjusts the
 * fixture's record, or builds a chain of frames for it, and signature() then writes a fresh report
 * from that state. Addresses are resolved by a small function with two known pages, so the
 * expected traces are fixed.
 */
#include "platform/kandrel_process/src/crash_report.h"

#include <gmock/gmock.h>

#include "platform/base/bounds.h"
#include "platform/kandrel_process/exception_info.h"
#include "platform/kandrel_process/process_state.h"

namespace kandrel {
namespace {

using testing::HasSubstr;

// The page number picks the object: 0x11010 >> 12 is 0x11, which gives foo, and its offset from
// 0x11000 prints as foo+0x10. Any other page is unknown.
std::optional<CodeLocation> two_objects(uintptr_t address) {
  if (address >> 12 == 0x11) return CodeLocation{"libfoo.so", 0x10000, "foo", 0x11000};
  if (address >> 12 == 0x22) return CodeLocation{"_rtld_anonymous_0", 0x20000, "serve", 0x22000};
  return std::nullopt;
}

class CrashTexts : public testing::Test {
 protected:
  // A frame for each return address, 8 bytes apart, and then the end of the chain.
  void build_stack(const std::vector<uint32_t>& returns) {
    // Two words for each frame and a last pair of zeros, which ends the chain.
    stack.assign(2 * returns.size() + 2, 0);
    for (size_t i = 0; i < returns.size(); ++i) {
      stack[2 * i] = address_of(&stack[2 * i + 2]);
      // Return addresses are stored XORed with the key from the record, so 0x22008 lies on the
      // stack as 0x5a587a52 and a trace shows it only if the report undoes this.
      stack[2 * i + 1] = returns[i] ^ fault.frame_key;
    }
    fault.fp = address_of(stack.data());
  }

  std::string signature() {
    report = std::make_unique<CrashReport>();
    report->write(fault, {.name = "demo", .image_size = 0xabc00}, two_objects);
    return report->signature();
  }

  std::string trace() {
    const std::string text = signature();
    // 14 is the length of the heading, so the text starts at the first entry and stops before the
    // dashes of the closing line.
    const size_t start = text.find("Call trace : *") + 14;
    return text.substr(start, text.find("-----", start) - start);
  }

  // The frame pointer is left at zero, so without build_stack() the trace holds the fault address
  // alone.
  vuro_exception_record fault{.thread = 999,
                              .pc = 0x11010,
                              .sp = 0xf000,
                              .bad_address = 4,
                              .cause = 0x703,
                              .ssr = 0x55,
                              .lr = 0x11020,
                              .frame_key = 0x5a5a5a5a};
  std::vector<uint32_t> stack;
  std::unique_ptr<CrashReport> report;
};

TEST_F(CrashTexts, HaveTheFormatThatTheirReceiversRead) {
  set_process_mode(0x2a001);
  const std::string text = signature();
  EXPECT_THAT(
      text,
      testing::StartsWith(
          "############################### Process on rUBO0 CRASHED!!!!!!! "
          "########################################*"
          "--------------------- Crash Details are furnished below ------------------------------------*"
          "Process \"demo\" crashed in thread \"Unknown\" due to TLBMISS RW occurrence*"
          "Crashed Shared Object \"libfoo.so\" load address : 0x00010000 *kandrel_shell load address : "));
  // The two matches meet inside the shell's load address: its leading digits are left unchecked
  // and only the five zeros at its end are compared.
  EXPECT_THAT(text,
              testing::EndsWith(
                  "00000  and size : ABC00 *Fault PC   :    0x11010 *LR         :    0x11020 *SP         :   "
                  " 0xF000 *"
                  "Bad VA     :    0x4 *FP         :    0x0 *SSR        :    0x55 *Error code :    0x703 *"
                  "PD type    : Unsigned *SysUnsigned : Yes *Critical   : Yes *Caller lvl : 5 *attrs      : "
                  "0002A001 *"
                  "Call trace : *[<00011010>] foo+0x10:     (libfoo.so) *"
                  "----------------------------- End of Crash Report "
                  "--------------------------------------------------*"
                  "Please refer to Torvane SDK documentation \"<TORVANE_SDK_ROOT>/docs/tools/debug.html\" "
                  "for debugging the user PD exceptions.*"));
  EXPECT_STREQ(
      report->info(),
      "----------------------------------- Dynamic User PD crash info ---------------------------------\n"
      "PD Crash reason: due to TLBMISS RW occurrence \nPD Crashed Shared Object: libfoo.so\nPD Call trace :\n"
      "[<00011010>] foo+0x10:     (libfoo.so) \n"
      "----------------------------------- End of PD Crash Info ----------------------------------------\n");
}

TEST_F(CrashTexts, GiveARecordedReasonOnlyForTheThreadThatRaisedIt) {
  // The text shows up only for cause 8 on thread 999. Thread 998 gets the same sentence with an
  // empty gap, and the other causes ignore the text even on the right thread.
  kandrel_update_exception_info("on purpose", 999);
  const struct {
    uint32_t cause, thread;
    const char* reason;
  } cases[] = {
      {8, 999, "\" on purpose because Application called vuro_exit() *"},
      {8, 998, "\"  because Application called vuro_exit() *"},
      {0, 999, "\" for unknown reason*"},
      {14, 999, "\" because Kernel received an floating point error*"},
      {15, 999, "\" for unknown reason*"},
  };
  for (const auto& c : cases) {
    fault.cause = c.cause;
    fault.thread = c.thread;
    EXPECT_THAT(signature(), HasSubstr(c.reason));
  }
}

TEST_F(CrashTexts, TraceKnownCallersAndNameTheShell) {
  // 0x99999 lies in no known object and is skipped without ending the walk. The second entry comes
  // from the link register, not from the stack, and 0x11030, the last before the end of the chain,
  // is not listed.
  build_stack({0x99999, 0x22008, 0x11030});
  EXPECT_EQ(trace(),
            "[<00011010>] foo+0x10:     (libfoo.so) *[<00011020>] foo+0x20:     (libfoo.so) *"
            "[<00022008>] serve+0x8:     (kandrel_shell) *");
}

TEST_F(CrashTexts, EndTheTraceAtAFrameThatIsUnsoundOrUnreadable) {
  const std::string only_the_fault = "[<00011010>] foo+0x10:     (libfoo.so) *";
  // The next frame must lie above the current one, on an 8-byte step and not too far off: -8 goes
  // back, 0 would loop for ever, 12 is misaligned and 65536 leads far beyond this stack.
  for (const int distance : {-8, 0, 12, 65536}) {
    build_stack({0x22008, 0x22008});
    stack[0] = fault.fp + distance;
    EXPECT_EQ(trace(), only_the_fault) << distance;
  }
  // Here the first frame itself cannot be read. For 0xfffffffc the word after it would already
  // wrap round to address 0 in 32 bits.
  for (const uint32_t frame : {0x10U, 0xfffffffcU}) {
    fault.fp = frame;
    EXPECT_EQ(trace(), only_the_fault) << frame;
  }
}

TEST_F(CrashTexts, SayUnknownOutsideEveryLibrary) {
  build_stack({0x22008, 0x22008});
  // With neither address known, the whole trace is one word, although the stack still holds
  // callers that could be named.
  fault.pc = fault.lr = 0x99999;
  EXPECT_EQ(trace(), "                Unknown*");
  EXPECT_THAT(signature(), HasSubstr("Object \"Unknown\" load address : 0xDEADD00D *"));
}

TEST_F(CrashTexts, AreCutToTheirBuffers) {
  // At 45 characters an entry, 500 callers would need about 22,500, far more than either text can
  // hold.
  build_stack(std::vector<uint32_t>(500, 0x22008));
  EXPECT_EQ(signature().size(), 4095U);
  EXPECT_EQ(std::string(report->info()).size(), 4095U);
}

}  // namespace
}  // namespace kandrel
