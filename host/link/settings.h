// What an application chooses when it launches a shell. A shell cannot start with a number outside the range
// that its comment gives, and the application library refuses such settings (host/link/launch_limits.h).
// Designated initialisers must name the fields in the order in which they are declared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "host/link/journal.h"
#include "host/link/process_settings.h"

namespace kandrel {

struct DeviceIdentity {
  uint32_t chip_family = 0x51;
  uint32_t chip_id = 0x1a2;
  uint32_t oem_id = 0;
  uint32_t serial_number = 0x5eed1234;  // 0 stands for this default
  uint32_t domain = 3;
};
KANDREL_RECORD(DeviceIdentity, chip_family, chip_id, oem_id, serial_number, domain)

// A value of the device-configuration store.
using Property = std::variant<uint32_t, std::string, std::vector<uint8_t>, std::vector<uint32_t>>;

struct ListedProcess {
  std::string name;
  uint32_t id = 0;
  uint32_t application_pid = 0;
};
KANDREL_RECORD(ListedProcess, name, id, application_pid)

struct PreloadedLibrary {
  std::string path;       // of the packed file
  bool verified = false;  // the platform's verdict; its stand-in checks no signature itself
};
KANDREL_RECORD(PreloadedLibrary, path, verified)

struct LaunchSettings {
  // The process.
  std::string process_name = "kandrel_shell";
  uint32_t application_pid = 0;        // what calls carry; the application library puts the real one for 0
  uint32_t attributes = 0;             // the attribute word
  std::vector<uint8_t> shared_buffer;  // the process shared buffer, as the shell reads it
  uint32_t thread_groups = 1;          // 1, for none, or 8 or 12
  uint32_t max_threads = 128;          // of every kind, from 16: the shell and the listener may take 15
  uint32_t priority_ceiling = 64;      // any
  host::ProcessSettings process;
  uint32_t timeline_capacity = 0;  // events that the timeline keeps; only a debuggable process has one
  // For shared buffers and the copies of all others; from 4 KB to 1 GB, in whole pages.
  uint32_t physical_memory_size = 256 << 20;
  // How long the process may take to end after its exit, its crash or the death of the application; from 100
  // ms to 2^31 - 1 s.
  std::chrono::milliseconds end_grace{10'000};

  // Its files. Where a root is empty, there are none.
  std::string file_root;  // the application's; no path can leave it
  std::map<std::string, std::string>
      environment;             // such as OLMI_LIBRARY_PATH: folders under it, with ";" between
  std::string read_only_root;  // the DSP's own, where "oemconfig.so" lies

  // The system around it.
  DeviceIdentity device;
  std::map<std::string, std::map<std::string, Property>> properties;  // by node, then by key
  uint64_t cpu_capabilities = 0;
  uint32_t multi_domain_caps = 0;
  bool adaptive_qos = true;
  std::vector<ListedProcess> other_processes;
  std::map<std::string, PreloadedLibrary> preloaded;  // by name

  // How the application watches and serves the shell.
  bool listener = true;  // without it, reverse calls wait until the application serves them
  bool journal = false;  // report every driver call, and keep every entry while the Shell lives

  // For tests: at most 256, none for a name longer than any device's.
  std::vector<DriverFault> faults;
};
KANDREL_RECORD(LaunchSettings, process_name, application_pid, attributes, shared_buffer, thread_groups,
               max_threads, priority_ceiling, process, timeline_capacity, physical_memory_size, end_grace,
               file_root, environment, read_only_root, device, properties, cpu_capabilities,
               multi_domain_caps, adaptive_qos, other_processes, preloaded, listener, journal, faults)

}  // namespace kandrel
