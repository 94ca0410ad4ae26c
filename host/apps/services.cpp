#include "host/apps/services.h"

#include <system_error>

#include "port/apps/listener.h"

namespace kandrel::apps {

void copy_text(std::span<char> to, std::string_view from) {
  if (!to.empty()) to[from.copy(to.data(), to.size() - 1)] = '\0';
}

Services::Services() {
  offer(
      kAppsRemotectlName,
      {{AppsRemotectlMethod::kOpen,
        [this](const std::string& name, uint32_t& handle, std::span<char> explanation, int32_t& refusal) {
          refusal = open(name, handle).code();
          if (refusal != OBU_SUCCESS) copy_text(explanation, "the application does not offer " + name);
        }},
       {AppsRemotectlMethod::kClose, [this](uint32_t handle, std::span<char> explanation, int32_t& refusal) {
          refusal = close(handle).code();
          if (refusal != OBU_SUCCESS) copy_text(explanation, "the handle is not open");
        }}});
  entries_[kAppsRemotectlHandle].opens = 1;
}

void Services::offer(const std::string& name, Service service) {
  auto offered = std::make_shared<const Service>(std::move(service));
  const std::lock_guard guard(mutex_);
  Entry* entry = find(name);
  if (entry == nullptr) entry = &entries_.emplace_back(Entry{name});
  entry->service.swap(offered);
}

void Services::intercept(Interceptor interceptor) {
  const std::lock_guard guard(mutex_);
  interceptor_ = interceptor ? std::make_shared<const Interceptor>(std::move(interceptor)) : nullptr;
}

Result Services::serve(const ReverseCall& call) {
  try {
    return route(call);
  } catch (const Error& error) {
    return error.result();
  } catch (const std::system_error& error) {
    return error.code().value();
  } catch (const std::exception&) {
    return OBU_EREFUSED;
  }
}

Result Services::route(const ReverseCall& call) {
  std::unique_lock lock(mutex_);
  const Entry* found = find_open(call.handle);
  if (found == nullptr) return OBU_ENOMODULE;
  const Entry entry = *found;
  const auto interceptor = interceptor_;
  lock.unlock();

  const auto answer = interceptor ? (*interceptor)(entry.name, call) : std::nullopt;
  return answer ? *answer : entry.service->serve(call);
}

Services::Entry* Services::find(const std::string& name) {
  for (Entry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

Services::Entry* Services::find_open(uint32_t handle) {
  return handle < entries_.size() && entries_[handle].opens != 0 ? &entries_[handle] : nullptr;
}

Result Services::open(const std::string& name, uint32_t& handle) {
  const std::lock_guard guard(mutex_);
  Entry* entry = find(name);
  if (entry == nullptr) return OBU_ELOAD;
  ++entry->opens;
  handle = entry - entries_.data();
  return OBU_SUCCESS;
}

Result Services::close(uint32_t handle) {
  const std::lock_guard guard(mutex_);
  Entry* entry = find_open(handle);
  if (entry == nullptr) return OBU_ENOTOPENED;
  if (handle != kAppsRemotectlHandle) --entry->opens;
  return OBU_SUCCESS;
}

}  // namespace kandrel::apps
