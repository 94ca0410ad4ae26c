#include "platform/mod_table/uri.h"

#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

TEST(Uri, IsSplitAsFarAsItIsSound) {
  const struct {
    std::string_view text;
    uint32_t result;
    std::string_view file, sym, ver, hprio;
  } cases[] = {
      {"", 0},
      {"plain_name", 0},
      {"file:/l?s&_modver=1.0", 0},
      {"file:///l.so?s&_modver=1.0", 0, "l.so", "s", "1.0"},
      {"file://l.so?s&_modver=1.0&", 0, "l.so", "s", "1.0"},
      {"file:////a&b/l?s?=&_m=1", 0, "/a&b/l", "s?=", "1"},
      {"file://l?s&_idlver=2=3&flag&_modver=1.&_hpriority=7&x=y", 0, "l", "s", "1.", "7"},
      {"file://l?s&_=1", 0, "l", "s", "1", "1"},
      {"file://l?s&_modver=2&_modver=1.0&_modverx=3", 0, "l", "s", "1.0"},
      {std::string_view("file://l?s&_modver=1.00", 22), 0, "l", "s", "1.0"},
      {"file://l?s", 0x80000404, "l", "s"},
      {"file://l?s&_modver=1.00", 0x80000404, "l", "s", "1.00"},
      {"file://l?s&_modver=2.0", 0x80000404, "l", "s", "2.0"},
      {"file://l?s&_modver=1.0&_modver", 0x80000404, "l", "s"},
      {"file://l?s&_modver=1.0&&", 0x80000401, "l", "s", "1.0"},
      {"file://l?s&&_modver=1.0", 0x80000401, "l", "s"},
  };
  for (const auto& c : cases) {
    uri_parts parts{"stale", "stale", "stale", "stale"};
    EXPECT_EQ(static_cast<uint32_t>(parse_uri(c.text.data(), c.text.size(), &parts)), c.result) << c.text;
    EXPECT_EQ(std::tie(parts.file, parts.sym, parts.ver, parts.hprio),
              std::tie(c.file, c.sym, c.ver, c.hprio))
        << c.text;
  }
}

TEST(Uri, NamesItsSyntaxError) {
  const std::pair<std::string_view, const char*> cases[] = {
      {"file:///", "parse_uri: sbuf_many1 failed for notqmark."},
      {"file:///l", "parse_uri: sbuf_char failed for qmark."},
      {"file:///l?&_modver=1.0", "parse_uri: sbuf_many1 failed for notand."},
      {"file:///l?s&=1", "parse_uri: sbuf_many1 failed for notandoreq."},
      {"file:///l?s&_modver=", "parse_uri: sbuf_many1 failed for notand."},
  };
  for (const auto& [text, line] : cases) {
    const test::LogCapture log;
    uri_parts parts;
    EXPECT_EQ(static_cast<uint32_t>(parse_uri(text.data(), text.size(), &parts)), 0x80000401) << text;
    EXPECT_THAT(log.messages(3), testing::ElementsAre(line));
  }
}

}  // namespace
}  // namespace kandrel
