// What the process tells the platform driver. Texts go to the sinks; the latest notices and packets are kept
// for a debugger.

#include <array>
#include <atomic>
#include <cstdio>

#include "host/drivers/latest.h"
#include "host/drivers/platform_control.h"
#include "host/drivers/platform_services.h"
#include "port/drivers/platform.h"

namespace kandrel::host {
namespace {

constinit std::atomic<DiagSink> diag_sink = nullptr;
constinit std::atomic<ReportSink> report_sink = nullptr;

struct Notice {
  port::TraceNotice kind;
  std::string name;
  port::trace_notice_record record;
};

struct Packet {
  uint32_t kind;
  std::vector<uint8_t> bytes;
};

int32_t report(ProcessReport kind, std::string_view text) {
  if (text.data() == nullptr) return OBU_EBADARG;
  if (const ReportSink sink = report_sink) {
    sink(kind, text);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  return OBU_SUCCESS;
}

}  // namespace

void set_diag_sink(DiagSink sink) { diag_sink = sink; }
void set_report_sink(ReportSink sink) { report_sink = sink; }

int32_t take_diag_line(const Call& call) {
  const DiagLine line{.level = call.signed_word(0),
                      .file = call.text(1),
                      .line = call.signed_word(3),
                      .text = call.text(4),
                      .process_id = call.word(6),
                      .thread_id = call.word(7),
                      .pd_type = call.word(8)};
  if (line.text.data() == nullptr) return OBU_EBADARG;
  if (const DiagSink sink = diag_sink) sink(line);
  return OBU_SUCCESS;
}

int32_t take_crash_signature(const Call& call) {
  return report(ProcessReport::kCrashSignature, call.text(0));
}

int32_t take_crash_info(const Call& call) {
  using ExceptionWords = std::array<uint32_t, 9>;
  if (!call.input<ExceptionWords>(3)) return OBU_EBADARG;
  return report(ProcessReport::kCrashInfo, call.text(1));
}

int32_t take_state_log(const Call& call) {
  const auto log = call.input<port::process_state_log>(0);
  if (!log || log->text == nullptr || log->used > log->capacity) return OBU_EBADARG;
  return report(ProcessReport::kStateLog, {log->text, log->used});
}

int32_t take_trace_notice(const Call& call) {
  using port::TraceNotice;
  const auto kind = static_cast<TraceNotice>(call.word(0));
  const auto record = call.input<port::trace_notice_record>(4);
  if (!record) return OBU_EBADARG;
  if (kind < TraceNotice::kModuleOpened || kind > TraceNotice::kLibraryUnloaded) return OBU_EREQUESTTYPE;
  if (kind == TraceNotice::kAdaptiveQosQuery) return settings().adaptive_qos ? OBU_SUCCESS : OBU_EREFUSED;
  instance_of<Latest<Notice>>().add({kind, std::string(call.text(1)), *record});
  return OBU_SUCCESS;
}

int32_t take_debug_packet(const Call& call) {
  const auto bytes = call.bytes(1, call.word(2));
  if (bytes.empty()) return OBU_EBADARG;
  instance_of<Latest<Packet>>().add({call.word(0), {bytes.begin(), bytes.end()}});
  return OBU_SUCCESS;
}

}  // namespace kandrel::host
