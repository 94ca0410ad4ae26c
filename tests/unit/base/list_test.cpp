/*
 * Checks a list whose links live in its elements, so that an element can take itself out without
 * naming the list.
 */
#include "platform/base/list.h"

#include <gtest/gtest.h>

#include <string>

namespace kandrel {
namespace {

struct Letter : NorveNode {
  char value;
};

std::string spell(const Norve<Letter>& list) {
  std::string word;
  for (const Letter& letter : list) word += letter.value;
  return word;
}

TEST(Norve, KeepsOrderAndIgnoresASecondUnlink) {
  Letter a{{}, 'a'}, b{{}, 'b'}, c{{}, 'c'};
  Norve<Letter> list;
  EXPECT_EQ(list.pop_front(), nullptr);
  list.push_back(b);
  list.push_back(c);
  list.push_front(a);
  EXPECT_EQ(spell(list), "abc");

  b.unlink();
  // The second call must find b detached and leave the new link between a and c alone.
  b.unlink();
  EXPECT_EQ(spell(list), "ac");
  EXPECT_EQ(list.after(a), &c);
  EXPECT_EQ(list.after(c), nullptr);
  EXPECT_EQ(list.pop_front(), &a);
  EXPECT_FALSE(a.linked());
}

TEST(Norve, ALoopMayMoveTheElementThatItVisits) {
  Letter letters[] = {{{}, 'a'}, {{}, 'b'}, {{}, 'c'}};
  Norve<Letter> from, to;
  for (Letter& letter : letters) from.push_back(letter);
  for (Letter& letter : from) {
    // The loop must already know the next letter here, because push_front gives this one new links
    // and the walk would otherwise carry on in `to`.
    letter.unlink();
    to.push_front(letter);
  }
  EXPECT_TRUE(from.empty());
  EXPECT_EQ(spell(to), "cba");
}

}  // namespace
}  // namespace kandrel
