#include "platform/mod_table/src/open_library.h"

#include <cstring>

#include "platform/mod_table/src/loading_vote.h"
#include "platform/rtld/dl.h"
#include "platform/security/oem_config.h"
#include "platform/std/format.h"

namespace kandrel {
namespace {

// The oldest interface compiler whose skeletons can be called.
constexpr unsigned long _truv_exe_version = 10043;

constexpr const char* kIdlVersionOption = "_idlver=";
constexpr const char* kOpenDynamic = "open_mod_table_open_dynamic";

// One attempt. What it has taken and not handed to the table goes with it.
class LibraryOpen {
 public:
  explicit LibraryOpen(std::string_view uri)
      : room_(name_room(uri)),
        file_(static_cast<char*>(rpc_malloc(room_))),
        symbol_(static_cast<char*>(rpc_malloc(room_))),
        module_(make_open_mod(uri, uri.size() + 1)) {}

  Status run(open_mod_table& table, int32_t& handle) {
    REQUIRE(file_ != nullptr && symbol_ != nullptr && module_ != nullptr, OBU_ERPCHEAP);
    TRACE_HIGH("open_mod_table_open_dynamic");
    TRY(parse());
    TRY(load());
    TRY(check_idl_version());
    TRY(find_entry());
    TRY(check_truv_version());
    TRY(open_mod_handle_open(module_->entry, module_->uri));
    announce();
    TRY(table.enter(module_, handle, kOpenDynamic));
    LOG_HIGH("%s: Module %s opened with handle 0x%x", kOpenDynamic, file_.get(), handle);
    return OBU_SUCCESS;
  }

 private:
  Status parse() {
    uri_parts& parts = module_->parts;
    TRACE_HIGH("calling parse_uri");
    TRY(parse_uri(module_->uri, std_strlen(module_->uri), &parts));
    TRACE_HIGH("done calling parse_uri");
    TRACE_HIGH("vals %zu %zu %zu %zu", parts.file.size(), parts.sym.size(), parts.ver.size(),
               parts.hprio.size());
    return OBU_SUCCESS;
  }

  Status load() {
    if (const std::string_view file = module_->parts.file; file.empty()) {
      std_snprintf(file_.get(), room_, "lib%s_skel.so", module_->uri);
    } else {
      std_snprintf(file_.get(), room_, "%.*s", TEXT_ARGUMENTS(file));
    }
    vote_.cast(file_.get());
    // The process has one loader error, and the caller must not get that of the OEM configuration's load. If
    // the wait breaks, verification waits again.
    (void)await_oem_config();
    TRACE_HIGH("calling dlopen for %s", file_.get());
    module_->dlhandle = dlopen(file_.get(), RTLD_NOW | RTLD_GLOBAL);
    TRACE_HIGH("got %p for dlopen %s", module_->dlhandle, file_.get());
    return module_->dlhandle != nullptr ? OBU_SUCCESS : OBU_ELOAD;
  }

  // The symbol whose name is that of the entry with `suffix` appended.
  void* look_up(const char* suffix) {
    if (const std::string_view entry = module_->parts.sym; entry.empty()) {
      std_snprintf(symbol_.get(), room_, "%s_skel_invoke%s", module_->uri, suffix);
    } else {
      std_snprintf(symbol_.get(), room_, "%.*s%s", TEXT_ARGUMENTS(entry), suffix);
    }
    TRACE_HIGH("calling dlsym for %s", symbol_.get());
    return dlsym(module_->dlhandle, symbol_.get());
  }

  Status check_idl_version() {
    const auto* marker = static_cast<const char*>(look_up("_uri"));
    if (std_strstr(module_->uri, kIdlVersionOption) == nullptr) return OBU_SUCCESS;
    if (marker != nullptr && std_strstr(marker, kIdlVersionOption) != nullptr) return OBU_SUCCESS;
    LOG_ERROR("Stub IDL version enabled, but Skel IDL version is not enabled\n");
    return OBU_EIDLVERSION;
  }

  // A URI always has a version and names a handle-style entry; a plain name has none.
  Status find_entry() {
    ModuleEntry& entry = module_->entry;
    if (module_->parts.ver.empty()) {
      entry.invoke = reinterpret_cast<skel_invoke>(look_up(""));
    } else {
      entry.handle_invoke = reinterpret_cast<skel_handle_invoke>(look_up(""));
    }
    TRACE_HIGH("for _skel_invoke dlsym returned %p %p", reinterpret_cast<void*>(entry.invoke),
               reinterpret_cast<void*>(entry.handle_invoke));
    return entry.exists() ? OBU_SUCCESS : OBU_ENOSYMBOL;
  }

  Status check_truv_version() {
    const void* word = look_up("_truv_version");
    if (word == nullptr) {
      LOG_HIGH("Older TRUV executable was used to build skel library, truv.exe must have version >= %lu",
               _truv_exe_version);
      return OBU_EREFUSED;
    }
    uint32_t version = 0;
    std::memcpy(&version, word, sizeof(version));
    if (version < _truv_exe_version) {
      LOG_HIGH("TRUV executable version to build skel library %u must be >= %lu", version, _truv_exe_version);
      return OBU_EREFUSED;
    }
    LOG_HIGH("TRUV version for skel library is %u >= %lu, version check passed!", version, _truv_exe_version);
    return OBU_SUCCESS;
  }

  void announce() {
    const ModuleOpenNotice notice = mNotify.open;
    if (notice == nullptr) return;
    // The receiver is told the capacity of the name's buffer, so the name stands at the start of one.
    const char* slash = std_strrchr(file_.get(), '/');
    std_strlcpy(symbol_.get(), slash != nullptr ? slash + 1 : file_.get(), room_);
    uint32_t address = 0;
    uint32_t size = 0;
    dlinfo(module_->dlhandle, RTLD_DI_LOAD_ADDR, &address);
    dlinfo(module_->dlhandle, RTLD_DI_LOAD_SIZE, &size);
    notice(symbol_.get(), room_, module_->dlhandle, address, size);
  }

  int room_;
  RpcPtr<char> file_;
  RpcPtr<char> symbol_;
  LoadingVote vote_;  // ends after the module and before the file name
  OpenModPtr module_;
};

}  // namespace

Status open_mod_table_open_dynamic(open_mod_table& table, std::string_view uri, int32_t& handle,
                                   ErrorText error) {
  LibraryOpen attempt(uri);
  const Status result = attempt.run(table, handle);
  if (result == OBU_SUCCESS) return result;

  handle = 0;
  LOG_ERROR("Error 0x%x: %s failed for %.*s", result, __func__, TEXT_ARGUMENTS(uri));
  if (is_missing_library(result)) {
    const char* reason = dlerror();
    error.set(reason);
    TRACE_HIGH("dlerror:%d:%s", result, reason != nullptr ? reason : "");
  } else {
    LOG_ERROR("Error 0x%x: %s failed", result, "open_mod_table_open");
  }
  return result;
}

}  // namespace kandrel
