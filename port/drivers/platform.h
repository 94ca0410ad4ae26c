// The platform driver: the process's window onto the system. These are its methods and records.
//
// A text travels as two words, its address and its length without the terminator. A method answers 0 or an
// error code unless it says otherwise.
#pragma once

#include <kandrel/power.h>
#include <kandrel/system.h>

#include <cstddef>
#include <cstdint>

namespace kandrel::port {

inline constexpr char kPlatformDevice[] = "PLATFORM_ZOX_DRIVER";

enum class PlatformMethod : uint32_t {
  kMaxSpeed = 257,           // u32* core, u32* bus
  kChipFamily = 258,         // answers the value
  kSerialNumber = 259,       // answers the value
  kOemId = 260,              // answers the value
  kChipId = 261,             // answers the value
  kResourceQuery = 262,      // name, query id, wix_query_result*, its size
  kPropertyHandle = 263,     // node name, property_handle*, its size
  kPropertyType = 264,       // property_handle*, its size, key name, property id, property_value*
  kPropertyValue = 265,      // as kPropertyType
  kDiagLine = 266,           // level, file, line, text, process id, thread id, PD type
  kProcessCount = 267,       // answers the count; negative on failure
  kProcessList = 268,        // process_list_record*, count
  kPowerRequest = 269,       // request*, its size, context, name buffer, kVoterNameSize or 0, return address
  kPowerQuery = 270,         // power_answer_record*, its size
  kProcessAttributes = 272,  // u32*
  kDspDomain = 273,          // answers the value
  kSleep = 274,              // microseconds
  kProcessName = 275,        // process id, char[kProcessNameSize], u32* size of the shell image
  kCrashSignature = 276,     // text
  kTraceNotice = 277,        // TraceNotice, name, argument, trace_notice_record*
  kReleaseVotes = 279,       // context
  kCpuCapabilities = 280,    // u64*
  kPriorityCeiling = 281,    // u32*
  kRtldDebugRecord = 282,    // its address
  kUnmapSharedImage = 284,   // address, length, rtld_map_desc*
  kDebugPacket = 285,        // kind, address, length
  kProcessConfig = 286,      // u64* address, u32* size in bytes
  kValidateMapping = 288,    // mapping_record*
  kPreloadState = 289,       // PreloadState*, u32* count
  kPreloadList = 290,        // preload_entry*, size in bytes
  kMapPreloaded = 291,       // preload_request*, preload_data*, its seg_info, its pHdrs
  kMultiDomainCaps = 292,    // u32*
  kReleaseRange = 293,       // mapping_record*
  kLogicalId = 294,          // low and high word of a multi-domain context, u32*
  kStateLog = 295,           // process_state_log*
  kCrashInfo = 296,          // process id, text, address of the exception's nine words
  kMaxThreads = 297,         // u32*
  kThreadGroups = 298,       // thread_group_config*
  kTimelineConfig = 299,     // u64* address, u32* size in bytes
  kMapShellSymbols = 300,    // address of the loader's record
  kUnmapShellSymbols = 301,  // likewise
};

inline constexpr size_t kProcessNameSize = 64;
inline constexpr uint32_t kVoterNameSize = 63;  // the terminator included

// The bit of the CPU capabilities that says that the application processor accepts early answers.
inline constexpr uint64_t kCpuAcceptsEarlyAnswers = 1;

static_assert(offsetof(process_list_record, asid) == 64 && sizeof(process_list_record) == 72);
static_assert(sizeof(wix_query_result) == 16);
static_assert(offsetof(power_answer_record, value) == 8 && sizeof(power_answer_record) == 16);

static_assert(offsetof(power_request_record, payload) == 8 && sizeof(power_request_record) == 120);
static_assert(offsetof(power_request_record, mips_bw.set_latency) == 34 &&
              offsetof(power_request_record, mips_bw.latency) == 36);
static_assert(offsetof(power_request_record, dcvs_v2.latency) == 12 &&
              offsetof(power_request_record, dcvs_v2.target_corner) == 20);
static_assert(offsetof(power_request_record, dcvs_v2_update.dcvs.dcvs_enable) == 12 &&
              offsetof(power_request_record, dcvs_v2_update.latency_payload.latency) == 16);
static_assert(offsetof(power_request_record, dcvs_v3.latency) == 12);
static_assert(offsetof(power_request_record, deadline.enable) == 20 &&
              offsetof(power_request_record, deadline.params.down_percent) == 48);

constexpr uint8_t request_type(const power_request_record& request) {
  return static_cast<uint8_t>(request.type);
}

struct thread_group_config {
  uint32_t count;
  uint32_t system_unsigned;
};
static_assert(sizeof(thread_group_config) == 8);

// Names a node of the device-configuration store.
struct property_handle {
  uint32_t words[2];
};
static_assert(sizeof(property_handle) == 8);

enum class PropertyType : uint32_t { kWord = 2, kString = 0x10, kBytes = 0x11, kWords = 0x12 };

struct property_value {
  PropertyType type;
  uint32_t length;  // in characters, bytes or words
  union {
    uint32_t word;
    void* buffer;  // of the three sequences; a string's has room for its terminator
  };
};
static_assert(offsetof(property_value, word) == 8 && sizeof(property_value) == 12);

struct mapping_record {
  int32_t fd;
  uint32_t reserved;
  alignas(8) uint64_t iova;
  alignas(8) uint64_t dsp_va;  // 0 lets the driver choose
  alignas(8) uint64_t size;
  uint16_t perm;
  uint16_t mode;
  uint32_t flags;
  alignas(8) uint64_t granted;  // written by the driver
};
static_assert(offsetof(mapping_record, perm) == 32 && offsetof(mapping_record, granted) == 40 &&
              sizeof(mapping_record) == 48);

enum class TraceNotice : uint32_t {
  kModuleOpened = 2,
  kModuleClosed = 3,
  kMethodStarts = 4,
  kMethodEnded = 5,
  kAdaptiveQosQuery = 6,  // answers 0 when adaptive QoS is available
  kLibraryLoaded = 7,
  kLibraryUnloaded = 8,
};

struct trace_notice_record {
  uint32_t reserved;
  uint32_t object;  // a library handle, a library record or a module handle
  uint32_t process_id;
  uint32_t method;
  uint32_t load_address;
  uint32_t load_size;
  uint32_t reserved_tail;
};
static_assert(offsetof(trace_notice_record, load_address) == 16 && sizeof(trace_notice_record) == 28);

// A text buffer that the runtime linker appends its state to.
struct process_state_log {
  char* text;
  uint32_t reserved[3];
  uint32_t capacity;
  uint32_t used;
};
static_assert(offsetof(process_state_log, capacity) == 16 && sizeof(process_state_log) == 24);

enum class PreloadState : uint32_t { kUnknown = 0, kPresent = 1, kNone = 2 };

struct preload_entry {
  char name[68];
};
static_assert(sizeof(preload_entry) == 68);

struct preload_request {
  const char* name;
  uint32_t name_length;
  uint32_t mode;
  uint32_t driver_word;
  uint32_t caller_argument;
  uint8_t caller_flag;
};
static_assert(offsetof(preload_request, caller_flag) == 20 && sizeof(preload_request) == 24);

inline constexpr size_t kMaxPreloadSegments = 10;

struct preload_segment {
  uint32_t address;
  alignas(8) uint64_t memory_size;
  uint64_t file_size;
  uint32_t protection;
  uint32_t file_offset;
  uint32_t for_the_loader[2];
};
static_assert(offsetof(preload_segment, protection) == 24 && sizeof(preload_segment) == 40);

// The loader provides the two buffers, and the driver fills them and the rest.
struct preload_data {
  void* pHdrs;  // a page, for the ELF header and the program headers
  uint8_t island_mode;
  uint32_t elf_address;
  uint32_t image_size;
  void* seg_info;  // room for kMaxPreloadSegments records
  uint32_t reserved;
  uint32_t segment_count;
  uint32_t mapped_address;
  uint8_t verified;
};
static_assert(offsetof(preload_data, seg_info) == 16 && offsetof(preload_data, verified) == 32 &&
              sizeof(preload_data) == 36);

// The bit of a load's mode that the runtime linker calls RTLD_SHARED.
inline constexpr uint32_t kSharedLoadMode = 0x800;

// Describes an image that the driver has mapped for the loader.
struct rtld_map_desc {
  const char* name;
  uint32_t name_length;
  void* seg_info;
  uint32_t segment_count;
  uint32_t seg_info_size;
  uint32_t mode;
  uint32_t driver_word;
  uint32_t error;
  uint8_t flag;
};
static_assert(offsetof(rtld_map_desc, mode) == 20 && sizeof(rtld_map_desc) == 36);

}  // namespace kandrel::port
