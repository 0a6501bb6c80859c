#include "event/native_identifier.h"

#include <gtest/gtest.h>

#include <string>

namespace hook::event {
namespace {

bool accepted(std::string_view text) { return check_native_identifier(text).ok(); }

TEST(NativeIdentifier, AlphabetAndLength) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"a", true},
      {"Az09-.:_", true},
      {"session:2024.01_x-y", true},
      {std::string(128, 'a'), true},
      {std::string(64, 'x') + std::string(64, '7'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a b", false},
      {"a/b", false},
      {"a+b", false},
      {"a=b", false},
      {"a@b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"caf\xc3\xa9", false},  // non-ASCII letter
      {"a\x7f", false},
      {"\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accepted(c.text), c.accepted) << c.text;
  }
  auto refused = check_native_identifier("a b");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), RejectReason::InvalidIdentifier);
}

TEST(NativeIdentifier, CredentialShapesAreRefused) {
  struct Case {
    std::string_view text;
    bool accepted;
  } cases[] = {
      {"sk-abc", false},
      {"sk-", false},
      {"sk_live_123", false},
      {"sk_", false},
      {"Bearer", false},
      {"Bearer.abc", false},
      {"eyJhbGciOiJIUzI1NiJ9", false},
      {"eyJ", false},
      // Short ids are exempt even when they spell a shape's start.
      {"sk", true},
      {"s", true},
      {"ey", true},
      {"Be", true},
      // Case-sensitive: only the exact shapes are refused.
      {"bearer_abc", true},
      {"BEARER", true},
      {"SK-abc", true},
      {"Sk-abc", true},
      {"eyj", true},
      {"EYJabc", true},
      {"Beare", true},
      {"skx-abc", true},
      {"ask-abc", true},
      {"x-eyJ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accepted(c.text), c.accepted) << c.text;
  }
}

TEST(NativeIdentifier, BadByteRefusedWhateverThePrefix) {
  EXPECT_FALSE(accepted("ok id"));
  EXPECT_FALSE(accepted("sk-a b"));
  EXPECT_FALSE(accepted("a/"));
}

}  // namespace
}  // namespace hook::event
