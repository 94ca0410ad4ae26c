#include "host/apps/log_forwarding.h"

#include <algorithm>
#include <atomic>

#include "host/apps/builtin_methods.h"
#include "port/apps/olmimsgd.h"

namespace kandrel::apps {
namespace {

std::string text_in(std::span<const char> field) {
  return {field.data(), strnlen(field.data(), field.size())};
}

LogLine line_of(std::span<const char> bytes) {
  msgd_log_record record;
  if (bytes.size() != sizeof record) throw Error(OBU_EBADARG, "not a log record");
  std::memcpy(&record, bytes.data(), sizeof record);
  if (text_in(record.domain) != kLogRecordDomain)
    return {.text = without_line_break(text_in(bytes.subspan(offsetof(msgd_log_record, domain))))};
  return {record.level, text_in(record.file), record.line, without_line_break(text_in(record.message)),
          record.thread};
}

void read_ring(const Interface& shell, const SharedBuffer& ring, const Process::LogHandler& handler) {
  RingReader reader(ring.as());
  const auto deliver = [&](const std::vector<std::string>& lines) {
    for (const std::string& text : lines) handler({.text = without_line_break(text)});
  };
  for (uint64_t count = 0; shell.call(olmimsgd::kWait, out(count)).ok() && count != 0;)
    deliver(reader.take(count));
  deliver(reader.take_rest());
}

}  // namespace

RingReader::RingReader(std::span<const uint8_t> ring)
    : text_(ring.first(ring.size() - sizeof(LogRingIndex))) {}

size_t RingReader::written_since(size_t position) const {
  LogRingIndex index = 0;
  std::atomic_thread_fence(std::memory_order_acquire);
  std::memcpy(&index, text_.data() + text_.size(), sizeof index);
  return (index + text_.size() - position) % text_.size();
}

std::vector<std::string> RingReader::take(uint64_t count) {
  const size_t size = text_.size();
  position_ = (position_ + count) % size;
  std::string bytes(std::min<uint64_t>(count, size), '\0');
  for (size_t index = 0, from = position_ + size - bytes.size(); index < bytes.size(); ++index, ++from) {
    bytes[index] = static_cast<char>(text_[from % size]);
  }

  // The writer moves the index before it writes, so that shows what may have changed under the copy.
  const size_t intact = std::min(bytes.size(), size - written_since(position_));
  size_t start = bytes.size() - intact;
  bool torn = intact < count;
  std::vector<std::string> lines;
  for (size_t end = 0; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    if (!std::exchange(torn, false) && end > start) lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

LogForwarding::LogForwarding(std::shared_ptr<Connection> connection, Services& services, Memory& memory)
    : shell_(std::move(connection), olmimsgd::kHandle), services_(services), memory_(memory) {}

Result LogForwarding::start(Process::LogHandler handler, const LogOptions& options) {
  const std::lock_guard guard(mutex_);
  if (running_) return OBU_EEXISTS;
  const Result result = options.mode == LogOptions::Mode::kRing ? start_ring(std::move(handler), options)
                                                                : start_records(std::move(handler));
  running_ = result.ok();
  return result;
}

Result LogForwarding::stop() {
  const std::lock_guard guard(mutex_);
  if (!std::exchange(running_, false)) return OBU_SUCCESS;
  const Result result = shell_.call(olmimsgd::kDeinit);
  if (reader_.joinable()) reader_.join();
  return result;
}

void LogForwarding::finish() {
  const std::lock_guard guard(mutex_);
  if (reader_.joinable()) reader_.join();
}

Result LogForwarding::start_ring(Process::LogHandler handler, const LogOptions& options) {
  if (options.ring_size <= sizeof(LogRingIndex)) return OBU_EBADARG;
  uint64_t address = 0;
  const Result result = shell_.call(olmimsgd::kStartRing, 0, kLogBufferIonFlags, options.levels,
                                    uint64_t{options.ring_size}, out(address));
  if (!result.ok()) return result;
  // As an owner, the reader can finish after the shell has given the buffer back.
  SharedBuffer ring = memory_.buffer_at(address);
  if (ring.size() == 0) return OBU_EEXISTS;
  reader_ = std::jthread(read_ring, shell_, std::move(ring), std::move(handler));
  return result;
}

Result LogForwarding::start_records(Process::LogHandler handler) {
  if (records_used_) return OBU_EREFUSED;
  const auto receive = [handler = std::move(handler)](std::span<const char> record) {
    handler(line_of(record));
  };
  services_.offer(kLogReceiverName, {{LogReceiverMethod::kLog, receive}});
  const Result result = shell_.call(olmimsgd::kStartRecords);
  records_used_ = result.ok();
  return result;
}

}  // namespace kandrel::apps
