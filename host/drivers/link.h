// The shell process's end of the link to its application.
#pragma once

#include "host/link/memory.h"
#include "host/link/messages.h"
#include "host/link/socket.h"

namespace kandrel::host {

struct ShellLink {
  link::Socket socket;
  link::ControlMemory control;
  link::PhysicalMemory physical;
};

// Takes over what the application has handed down. The start code calls it before anything else runs.
ShellLink& attach_link(link::Descriptor socket, link::Descriptor control, link::Descriptor physical);

// A process without an application, such as a unit test, gets memory of its own and no socket.
ShellLink& shell_link();

// Sends an event to the application, if there is one.
void report(const link::Event& event);

}  // namespace kandrel::host
