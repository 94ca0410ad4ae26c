#include "platform/exports/export_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kandrel {
namespace {

using ::testing::ContainsRegex;

#define SDK_CALL(name) #name,
const std::set<std::string> kDeclared = {
#include "sdk_calls.inc"
};

std::multiset<std::string> exported() {
  std::multiset<std::string> names;
  for (const auto groups : {shell_exports(), port::host_exports()}) {
    for (const port::ExportGroup group : groups) {
      for (const port::Export& row : group()) names.insert(row.name);
    }
  }
  return names;
}

TEST(ExportTable, ListsEveryCallOfTheSdkOnce) {
  const auto only_an_override =
      ContainsRegex("^((m|c|re|aligned_)alloc|free|(posix_)?memalign|vuro_zox_.*)$");
  const auto names = exported();
  ASSERT_GT(kDeclared.size(), 400);
  for (const std::string& name : kDeclared) {
    EXPECT_EQ(names.count(name), ::testing::Value(name, only_an_override) ? 0 : 1) << name;
  }
}

TEST(ExportTable, ListsNothingElseButAliasesVariablesAndTheCxxRuntime) {
  const auto names = exported();
  for (const std::string& name : names) {
    if (kDeclared.contains(name)) continue;
    EXPECT_THAT(name, ContainsRegex("^(__dl|std(in|out|err)$|_Z|__cxa_throw)"));
    EXPECT_EQ(names.count(name), 1) << name;
  }
}

}  // namespace
}  // namespace kandrel
