#include "host/apps/shell.h"

#include "host/apps/apps_mem.h"
#include "host/apps/apps_std.h"
#include "host/apps/queue_service.h"
#include "host/link/launch_limits.h"
#include "port/apps/apps_mem.h"
#include "port/apps/apps_std.h"

namespace kandrel::apps {
namespace {

LaunchSettings completed(LaunchSettings settings) {
  if (const auto why = link::unusable_field(settings)) {
    throw Error(OBU_EBADARG, "the shell cannot start with these launch settings: " + *why);
  }
  if (settings.application_pid == 0) settings.application_pid = getpid();
  return settings;
}

}  // namespace

Shell::Shell(LaunchSettings settings, const Program& program)
    : settings_(completed(std::move(settings))),
      connection_(std::make_shared<Connection>(link::encode(settings_), settings_.physical_memory_size,
                                               settings_.application_pid)),
      process_(program, connection_),
      queue_service_(std::make_shared<QueueService>(connection_, memory_)) {
  offer(kAppsStdName, make_apps_std(settings_, connection_->pool(), memory_));
  offer(kAppsMemName, make_apps_mem(memory_));
  if (settings_.listener) listener_.emplace(connection_, services_);
}

Shell::~Shell() {
  stop();
  queue_service_->forget_shell();
  process_.end_log_delivery();
}

SharedBuffer Shell::make_timeline() const {
  if (settings_.timeline_capacity == 0) return {};
  SharedBuffer memory =
      allocate(sizeof(timeline_ring) + settings_.timeline_capacity * sizeof(timeline_entry));
  new (memory.data()) timeline_ring{.enabled = 1, .capacity = settings_.timeline_capacity};
  connection_->control().switchboard().timeline = memory.pages();
  return memory;
}

std::vector<timeline_entry> Shell::timeline() const {
  if (settings_.timeline_capacity == 0) return {};
  const auto* ring = timeline_.as<const timeline_ring>().data();
  const auto* entries = reinterpret_cast<const timeline_entry*>(ring + 1);
  const uint32_t end = ring->write_index;
  std::vector<timeline_entry> events;
  for (uint32_t index = end - std::min(end, settings_.timeline_capacity); index != end; ++index) {
    events.push_back(entries[index % settings_.timeline_capacity]);
  }
  return events;
}

std::string Shell::console() const { return process_.read(std::mem_fn(&Transcript::console)); }
std::string Shell::crash_report() const { return process_.read(std::mem_fn(&Transcript::crash_report)); }
std::optional<Ending> Shell::ending() const { return process_.read(std::mem_fn(&Transcript::ending)); }

std::vector<LogLine> Shell::log() const {
  return process_.read([](const Transcript& all) { return std::vector(all.log.begin(), all.log.end()); });
}

// The request to exit is a call like any other, so it has a thread of its own while another watches the
// clock. A service asks on the listener's own thread. Only that thread could take the log records that wait,
// so the shell does not wait for them there, and would wait in vain for them anywhere else.
Ending Shell::stop() {
  if (!ending()) {
    const auto ask = [this] {
      try {
        queue_service_->stop_waiting();
        request_exit();
      } catch (const Error&) {
        // With every channel taken, hanging up has to do.
      }
      process_.hang_up();
    };
    const auto watch = [this] { process_.end_within(2 * settings_.end_grace); };
    if (listener_ && listener_->is_current()) {
      const std::jthread watching(watch);
      ask();
    } else {
      const std::jthread asking(ask);
      watch();
    }
  }
  Ending ended = wait();
  // The shell may have ended while the listener was serving it, or the log's reader was handing on lines.
  if (listener_) listener_->finish();
  forwarding_.finish();
  queue_service_->finish();
  return ended;
}

}  // namespace kandrel::apps
