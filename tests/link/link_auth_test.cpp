#include <gtest/gtest.h>

#include <string>

#include "link/link_auth.h"

// The compare takes the length into account: a token that merely starts with the real one, or that
// the real one starts with, is refused.
TEST(LinkAuth, TokenCompareNeedsTheWholeTokenAndNoMore)
{
  std::string const real = "s3cret-token-for-tests-0123456789";
  struct Case {
    char const *name;
    std::string presented;
    bool admitted;
  } cases[] = {
      {"exact", real, true},
      {"the real token and one character more", real + "x", false},
      {"the real token and a NUL", real + std::string(1, '\0'), false},
      {"one character short", real.substr(0, real.size() - 1), false},
      {"one character wrong", real.substr(0, real.size() - 1) + "8", false},
      {"empty", "", false},
  };
  for (auto const &c : cases) EXPECT_EQ(tokenMatches(c.presented, real), c.admitted) << c.name;
  // No token is asked: nothing matches it, the empty text included.
  EXPECT_FALSE(tokenMatches("", ""));
  // The field's form: the scheme, then the token.
  EXPECT_EQ(presentedToken("Bearer " + real), real);
  EXPECT_EQ(presentedToken("Bearer "), "");
  EXPECT_EQ(presentedToken("Basic " + real), "");
}
