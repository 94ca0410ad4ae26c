#include "tests/unit/platform/fixture.h"

namespace kandrel::test {
namespace {

class Properties : public PlatformFixture {
 protected:
  Properties() {
    host::settings().properties = {{"/other", {{"elsewhere", 1U}}},
                                   {"/security",
                                    {{"word", 0xdeadbeefU},
                                     {"text", std::string("sixteen letters.")},
                                     {"bytes", ByteVector{1, 0, 3}},
                                     {"words", Words{1, 2, 3, 4, 0x05060708}},
                                     {"empty", ByteVector{}}}}};
    EXPECT_EQ(KEBSYS_GetKEBPropertyHandleStr("/security", &node), 0);
  }

  Status read(const char* key) { return KEBSYS_GetPropertyValue(&node, key, 0, &value); }
  Words type_and_length() const { return {static_cast<uint32_t>(value.type), value.length}; }

  port::property_handle node{};
  port::property_value value{};
};

TEST_F(Properties, ComeWithTheirTypeAndABufferThatFits) {
  EXPECT_EQ(last(263).text(0), "/security");
  EXPECT_THAT(last(263).words, ElementsAre(testing::_, 9, address_of(&node), 8));

  const char* const key = "word";
  ASSERT_EQ(read(key), 0);
  EXPECT_EQ(type_and_length()[0], 2U);
  EXPECT_EQ(value.word, 0xdeadbeef);
  for (const uint32_t method : {264, 265}) {
    EXPECT_THAT(last(method).words,
                ElementsAre(address_of(&node), 8, address_of(key), 4, 0, address_of(&value)));
  }

  ASSERT_EQ(read("text"), 0);
  EXPECT_THAT(type_and_length(), ElementsAre(0x10, 16));
  EXPECT_STREQ(static_cast<char*>(value.buffer), "sixteen letters.");
  __wrap_free(value.buffer);

  ASSERT_EQ(read("bytes"), 0);
  EXPECT_THAT(type_and_length(), ElementsAre(0x11, 3));
  EXPECT_EQ(std::memcmp(value.buffer, "\1\0\3", 3), 0);

  ASSERT_EQ(read("words"), 0);
  EXPECT_THAT(type_and_length(), ElementsAre(0x12, 5));
  EXPECT_EQ(static_cast<uint32_t*>(value.buffer)[4], 0x05060708U);
  __wrap_free(value.buffer);

  ASSERT_EQ(read("empty"), 0);
  EXPECT_EQ(value.buffer, nullptr);
}

TEST_F(Properties, AbsentNodesAndKeysFail) {
  port::property_handle absent{};
  EXPECT_NE(KEBSYS_GetKEBPropertyHandleStr("/nowhere", &absent), 0);
  EXPECT_EQ(KEBSYS_GetPropertyValue(&absent, "elsewhere", 0, &value), -1);
  EXPECT_EQ(KEBSYS_GetPropertyValue(&node, "word", 0, nullptr), -1);
  EXPECT_EQ(read("elsewhere"), -1);
  EXPECT_TRUE(log.contains("get property value size error. Requested for elsewhere"));
  EXPECT_THAT(sent(265), IsEmpty());
}

TEST_F(Properties, AreNotAskedForWithoutABuffer) {
  {
    const FullHeap full(__wrap_malloc, __wrap_free);
    EXPECT_EQ(read("bytes"), -1);
  }
  refuse(264, 0);  // leaves the record as it is
  value = {port::PropertyType::kWords, 0x40000001};
  EXPECT_EQ(read("words"), -1);
  EXPECT_THAT(sent(265), IsEmpty());
}

}  // namespace
}  // namespace kandrel::test
