// Opens and closes the application's modules, through its module "apps_remotectl".

#include <string_view>

#include "platform/listener/listener.h"
#include "platform/listener/stub.h"
#include "port/apps/listener.h"

namespace kandrel {
namespace {

using namespace stub;

constexpr uint32_t kErrorTextSize = 255;

constexpr uint8_t kRoutines[] = {0, 1};
constexpr Interface<AppsRemotectlMethod> apps_remotectl(kAppsRemotectlName, kRoutines);

Status apps_remotectl_open(const char* name, uint32_t* handle, char* dlerror, uint32_t dlerrorLen,
                           Status* nErr) {
  return apps_remotectl.call(AppsRemotectlMethod::kOpen,
                             {text(name), out(handle), out_text(dlerror, dlerrorLen), out(nErr)});
}

Status apps_remotectl_close(uint32_t handle, char* dlerror, uint32_t dlerrorLen, Status* nErr) {
  return apps_remotectl.call(AppsRemotectlMethod::kClose,
                             {in(handle), out_text(dlerror, dlerrorLen), out(nErr)});
}

}  // namespace

extern "C" int remote_handle_open(const char* name, uint32_t* ph) {
  if (name != nullptr && std::string_view(name) == kAppsRemotectlName) {
    *ph = kAppsRemotectlHandle;
  } else {
    char explanation[kErrorTextSize];
    Status refusal = OBU_SUCCESS;
    TRY(apps_remotectl_open(name, ph, explanation, sizeof explanation, &refusal));
    TRY(refusal);
  }
  LOG_HIGH("%s: opened handle 0x%x for %s", __func__, *ph, name);
  return OBU_SUCCESS;
}

extern "C" int remote_handle_close(uint32_t h) {
  if (h == kAppsRemotectlHandle) return OBU_SUCCESS;
  char explanation[kErrorTextSize];
  Status refusal = OBU_SUCCESS;
  TRY(apps_remotectl_close(h, explanation, sizeof explanation, &refusal));
  TRY(refusal);
  LOG_HIGH("%s: closed handle 0x%x", __func__, h);
  return OBU_SUCCESS;
}

Status remote_handle64_open(const char* name, uint64_t* ph) {
  uint32_t handle = 0;
  TRY(remote_handle_open(name, &handle));
  *ph = handle;
  return OBU_SUCCESS;
}

Status remote_handle64_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  return h <= UINT32_MAX ? remote_handle_invoke(static_cast<uint32_t>(h), sc, pra) : OBU_ENOTOPEN;
}

Status remote_handle64_close(uint64_t h) {
  return h <= UINT32_MAX ? remote_handle_close(static_cast<uint32_t>(h)) : OBU_ENOTOPEN;
}

}  // namespace kandrel
