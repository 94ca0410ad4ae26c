#include "platform/mod_table/uri.h"

#include "platform/mod_table/src/text.h"

namespace kandrel {
namespace {

using std::string_view;

constexpr string_view kScheme = "file://";
constexpr string_view kVersionKey = "_modver";
constexpr string_view kPriorityKey = "_hpriority";
constexpr string_view kVersion = "1.0";

bool skip(string_view& rest, string_view expected) {
  if (!rest.starts_with(expected)) return false;
  rest.remove_prefix(expected.size());
  return true;
}

string_view take_until(string_view& rest, string_view stops) {
  const string_view taken = rest.substr(0, rest.find_first_of(stops));
  rest.remove_prefix(taken.size());
  return taken.empty() ? string_view() : taken;
}

Status malformed(const char* step, const char* wanted) {
  LOG_ERROR("%s: %s failed for %s.", "parse_uri", step, wanted);
  return OBU_EMALFORMED;
}

Status parse_option(string_view& rest, uri_parts& parts) {
  const string_view key = take_until(rest, "&=");
  if (key.empty()) return malformed("sbuf_many1", "notandoreq");
  string_view value;
  if (skip(rest, "=")) {
    value = take_until(rest, "&");
    if (value.empty()) return malformed("sbuf_many1", "notand");
  }
  if (kVersionKey.starts_with(key)) parts.ver = value;
  if (kPriorityKey.starts_with(key)) parts.hprio = value;
  return OBU_SUCCESS;
}

Status parse(string_view rest, uri_parts& parts) {
  if (!skip(rest, kScheme)) return OBU_SUCCESS;
  skip(rest, "/");

  parts.file = take_until(rest, "?");
  if (parts.file.empty()) return malformed("sbuf_many1", "notqmark");
  TRACE_HIGH("file:%.*s %zu", TEXT_ARGUMENTS(parts.file), parts.file.size());
  if (!skip(rest, "?")) return malformed("sbuf_char", "qmark");

  parts.sym = take_until(rest, "&");
  if (parts.sym.empty()) return malformed("sbuf_many1", "notand");
  TRACE_HIGH("sym:%.*s %zu", TEXT_ARGUMENTS(parts.sym), parts.sym.size());

  while (skip(rest, "&") && !rest.empty()) TRY(parse_option(rest, parts));
  REQUIRE(!parts.ver.empty() && kVersion.starts_with(parts.ver), OBU_EMODVER);
  return OBU_SUCCESS;
}

void trace_part(const char* name, string_view part) {
  if (!part.empty()) TRACE_HIGH("parse_uri %s: %.*s", name, TEXT_ARGUMENTS(part));
}

}  // namespace

Status parse_uri(const char* uri, int urilen, uri_parts* out) {
  const string_view text(uri, std::max(urilen, 0));
  *out = {};
  TRACE_HIGH("parse_uri %.*s %d", TEXT_ARGUMENTS(text), urilen);
  const Status result = parse(text, *out);
  trace_part("file", out->file);
  trace_part("sym", out->sym);
  trace_part("version", out->ver);
  trace_part("handle_priority", out->hprio);
  TRACE_HIGH("parse_uri done: %.*s %d err:%d", TEXT_ARGUMENTS(text), urilen, result);
  return result;
}

}  // namespace kandrel
