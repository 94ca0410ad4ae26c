// The modules that an application offers to one shell, and "apps_remotectl", through which the shell opens
// them.
#pragma once

#include <mutex>
#include <optional>

#include "host/apps/service.h"

namespace kandrel::apps {

// Any thread may call any method. The mutex is never held while a service runs.
class Services {
 public:
  // Sees each call before its module does, and may answer in its place.
  using Interceptor =
      std::function<std::optional<Result>(const std::string& module, const ReverseCall& call)>;

  Services();

  // A service that replaces another takes over its open handles.
  void offer(const std::string& name, Service service);

  void intercept(Interceptor interceptor);

  // OBU_ENOMODULE for a handle that is not open. An Error or a std::system_error that the service throws
  // becomes its result, and any other exception OBU_EREFUSED.
  Result serve(const ReverseCall& call);

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<const Service> service;
    uint32_t opens = 0;
  };

  Entry* find(const std::string& name);
  Entry* find_open(uint32_t handle);
  Result open(const std::string& name, uint32_t& handle);
  Result close(uint32_t handle);
  Result route(const ReverseCall& call);

  std::mutex mutex_;
  std::vector<Entry> entries_;  // by handle
  std::shared_ptr<const Interceptor> interceptor_;
};

// Copies as much as fits, with a NUL.
void copy_text(std::span<char> to, std::string_view from);

}  // namespace kandrel::apps
