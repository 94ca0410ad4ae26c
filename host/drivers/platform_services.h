// The services that the platform driver's stand-in hands its methods to. Each function serves one method.
#pragma once

#include "host/drivers/driver.h"

namespace kandrel::host {

// platform_power.cpp
int32_t cast_vote(const Call& call);
int32_t release_votes(const Call& call);
int32_t query_power(const Call& call);
int32_t query_max_speed(const Call& call);
int32_t query_resource(const Call& call);

// platform_preload.cpp
int32_t describe_preload_list(const Call& call);
int32_t list_preloaded(const Call& call);
int32_t map_preloaded(const Call& call);
int32_t unmap_preloaded(const Call& call);

// platform_properties.cpp
int32_t open_property_node(const Call& call);
int32_t describe_property(const Call& call);
int32_t read_property(const Call& call);

// platform_reports.cpp
int32_t take_diag_line(const Call& call);
int32_t take_crash_signature(const Call& call);
int32_t take_crash_info(const Call& call);
int32_t take_state_log(const Call& call);
int32_t take_trace_notice(const Call& call);
int32_t take_debug_packet(const Call& call);

}  // namespace kandrel::host
