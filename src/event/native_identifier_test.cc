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
      {"BEARER", true},
      {"BEARER_abc", true},
      {"bearer", true},
      {"bearer1", true},
      {"bearer_abc", true},
      {"bearer.abc", true},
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

// Tokens of widely used services, each refused at the start of an identifier
// in the case its issuer writes it; ids that merely contain or resemble one
// still pass.
TEST(NativeIdentifier, ServiceTokenShapesAreRefusedAndLookAlikesPass) {
  const std::string aws_body = "IOSFODNN7EXAMPLE";  // 16 of [A-Z0-9]
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"ghp_16C7e42F292c6912E7710c838347Ae178B4a", false},
      {"gho_abc", false},
      {"ghu_abc", false},
      {"ghs_abc", false},
      {"ghr_abc", false},
      {"github_pat_11ABCDEFG0_abcdef", false},
      {"glpat-xxxxxxxxxxxxxxxxxxxx", false},
      {"xoxb-123-456-abc", false},
      {"xoxp-1", false},
      {"xoxa-1", false},
      {"xoxr-1", false},
      {"xoxs-1", false},
      {"AKIA" + aws_body, false},
      {"ASIA" + aws_body, false},
      {"AKIA" + aws_body + ":secret", false},  // the key still leads
      {"AIzaSyA-1234567890abcdefghijklmnopqrs", false},
      {"hf_aBcDeFgHiJkLmNoPqRsTuVwXyZ012345", false},
      {"hf_", false},
      {"npm_abcdefghijklmnopqrstuvwxyz0123456789", false},
      // Look-alikes: a shape inside an id, a shape's start without its
      // separator, another case, or an AWS-like id of another length.
      {"ses_hf_1", true},
      {"hf", true},
      {"hf-1", true},
      {"HF_abc", true},
      {"skeleton", true},
      {"call_ghp_1", true},
      {"ghp", true},
      {"ghx_abc", true},
      {"GHP_abc", true},
      {"github_1", true},
      {"glpat", true},
      {"xoxo-1", true},
      {"xoxb", true},
      {"npm", true},
      {"npm-1", true},
      {"aiza_1", true},
      {"AIz", true},
      {"bear_1", true},
      {"AKIA", true},
      {"AKIA" + aws_body.substr(1), true},  // 15
      {"AKIA" + aws_body + "X", true},      // 17
      {"AKIAiosfodnn7example", true},       // lower case
      {"akia" + aws_body, true},
      {"toolu_01ABCDEF", true},
      {"que_1", true},
      {"per_1", true},
      {"task_1", true},
      {"8f14e45f-ceea-467f-a8f9-123456789abc", true},
  };
  for (const Case& c : cases) {
    const auto result = check_native_identifier(c.text);
    EXPECT_EQ(result.ok(), c.accepted) << c.text;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), RejectReason::InvalidIdentifier) << c.text;
    }
  }
}

TEST(NativeIdentifier, BadByteRefusedWhateverThePrefix) {
  EXPECT_FALSE(accepted("ok id"));
  EXPECT_FALSE(accepted("sk-a b"));
  EXPECT_FALSE(accepted("a/"));
}

}  // namespace
}  // namespace hook::event
