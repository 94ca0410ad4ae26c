// The handles and method numbers of the shell's built-in interfaces.
#pragma once

#include <cstdint>

namespace kandrel::apps {

namespace remotectl {
inline constexpr uint32_t kHandle = 0;
enum Method : uint32_t { kOpen = 0, kClose = 1, kSetParam = 3 };
enum Request : uint32_t { kThreadDefaults = 1, kAdaptiveQos = 2 };
inline constexpr uint32_t kAdaptiveQosOn = 2;
}  // namespace remotectl

namespace process_group {
inline constexpr uint32_t kHandle = 1;
enum Method : uint32_t { kMemMap = 10, kMemUnmap = 11 };
}  // namespace process_group

namespace listener {
inline constexpr uint32_t kHandle = 3;
enum Method : uint32_t { kInit = 3, kNext = 4, kGetStream = 5 };
}  // namespace listener

namespace default_listener {
inline constexpr char kName[] = "olmi_default_listener";
enum Method : uint32_t { kRegister = 0 };
}  // namespace default_listener

namespace current_process {
inline constexpr uint32_t kHandle = 4;
enum Method : uint32_t {
  kExit = 2,
  kThreadExit = 3,
  kGetAsid = 5,
  kSetQos = 6,
  kException = 7,
  kSetLoggingParams = 8,
  kPollMode = 9,
  kEnableNotifications = 10,
  kPanicCodes = 11,
  kExceptionWithReason = 12,
};
}  // namespace current_process

namespace olmimsgd {
inline constexpr uint32_t kHandle = 5;
enum Method : uint32_t { kStartRecords = 2, kDeinit = 3, kStartRing = 4, kWait = 5 };
}  // namespace olmimsgd

namespace perf {
inline constexpr uint32_t kHandle = 6;
enum Method : uint32_t { kEnable = 0, kGetMicroseconds = 1, kGetKeys = 2 };
}  // namespace perf

namespace rpcversion {
inline constexpr char kUri[] = "file:///librpcversion1_skel.so?rpcversion1_skel_handle_invoke&_modver=1.0";
enum Method : uint32_t { kGet = 2, kGetSerialAndOemId = 4 };
}  // namespace rpcversion

}  // namespace kandrel::apps
