#include "host/start/start.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "host/drivers/address_space.h"
#include "host/drivers/devices.h"
#include "host/drivers/dispatch.h"
#include "host/drivers/link.h"
#include "host/drivers/platform_control.h"
#include "host/start/from_application.h"
#include "host/vuro/process_control.h"
#include "host/vuro/thread_control.h"

namespace kandrel::host {
namespace {

link::Switchboard& switchboard() { return shell_link().control.switchboard(); }

link::Descriptor inherited(const char* number) { return link::Descriptor(std::stoi(number)); }

void apply(const LaunchSettings& chosen) {
  settings() = chosen;
  process_settings() = chosen.process;
  limit_threads(chosen.max_threads);
  if (chosen.journal) set_journal([](const JournalEntry& entry) { report(entry); });
  for (const DriverFault& fault : chosen.faults) inject_fault(fault);
}

void forward_line(const DiagLine& line) {
  report(
      LogLine{line.level, std::string(line.file), line.line, without_line_break(line.text), line.thread_id});
}

void forward_report(ProcessReport kind, std::string_view text) {
  // Late in the teardown the invocation queue is closed, and so has not been told.
  if (kind == ProcessReport::kCrashSignature) switchboard().fate = link::Fate::kCrashed;
  report(link::Report{kind, std::string(text)});
}

void note_end(ProcessEnd end, int /*status*/) {
  if (end == ProcessEnd::kFatalException) switchboard().fate = link::Fate::kFatalException;
  if (end == ProcessEnd::kUnhandledFault) switchboard().fate = link::Fate::kCrashed;
}

void serve_application() {
  link::Socket& socket = shell_link().socket;
  for (;;) {
    const auto message = socket.receive(link::Socket::Wait::kYes);
    if (!message || (message->empty() && socket.has_hung_up())) break;
    const auto request = read_request(*message);
    report(link::Done{request ? carry_out(*request) : OBU_EBADARG});
  }
  application_gone();
  cancel_waits_for_application();
}

// Teardown waits for every running module, and one of them may never return.
void end_after_grace() {
  link::wait_while(switchboard().closed, 0U);
  std::this_thread::sleep_for(settings().end_grace);
  switchboard().fate = link::Fate::kOverran;
  _exit(EXIT_FAILURE);
}

void take_over(char** descriptors) {
  std::signal(SIGPIPE, SIG_IGN);  // the console outlives its reader
  const ShellLink& own =
      attach_link(inherited(descriptors[0]), inherited(descriptors[1]), inherited(descriptors[2]));
  if (own.control.bytes().size() < sizeof(link::Switchboard)) {
    throw std::runtime_error("the control memory is too small for a switchboard");
  }
  apply(read_settings(own.control.settings()));
  const smq_phy_page ring = switchboard().timeline;
  if (const auto offset = own.physical.offset_of(ring)) {
    set_timeline_buffer(own.physical.bytes().subspan(*offset, ring.size));
    address_space().keep_own(*offset, ring.size);
  }
  set_diag_sink(forward_line);
  set_report_sink(forward_report);
  set_exit_hook(note_end);
  std::thread(serve_application).detach();
  std::thread(end_after_grace).detach();
  report(link::Done{});
}

}  // namespace

bool start_host_layer(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("The shell is started by an application, through kandrel::apps::Shell.\n", stderr);
    return false;
  }
  try {
    take_over(argv + 1);
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cannot take over the link: %s\n", error.what());
    return false;
  }
}

}  // namespace kandrel::host
