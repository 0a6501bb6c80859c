#include "event/canonical_event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace hook::event {
namespace {

TEST(NativeId, AbsentEmptyAndBorrowedAreDistinct) {
  NativeId absent;
  NativeId empty{std::string_view()};
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(empty.text(), "");
  EXPECT_NE(absent, empty);

  std::string buffer = "payload-bytes";
  NativeId borrowed{std::string_view(buffer).substr(0, 7)};
  EXPECT_EQ(borrowed.text().data(), buffer.data());  // a view, not a copy
  EXPECT_EQ(borrowed.text(), "payload");
}

TEST(NativeId, NumberBecomesDecimalText) {
  EXPECT_EQ(NativeId::from_unsigned(0).text(), "0");
  EXPECT_EQ(NativeId::from_unsigned(42).text(), "42");
  EXPECT_EQ(NativeId::from_unsigned(18446744073709551615u).text(), "18446744073709551615");
  EXPECT_TRUE(NativeId::from_unsigned(7).has_value());
}

// The digits live inside the object; a copied or moved event must show its
// own digits even after the original is gone.
TEST(NativeId, InlineDigitsSurviveCopyAndMove) {
  auto original = std::make_unique<CanonicalEvent>();
  original->native_turn_id = NativeId::from_unsigned(1234567890123);
  CanonicalEvent copied = *original;
  CanonicalEvent moved = std::move(*original);
  // Reuse the original's storage, then free it: a view into it would now
  // read other digits, or freed memory under the sanitizer build.
  original->native_turn_id = NativeId::from_unsigned(9999999999999);
  original.reset();
  EXPECT_EQ(copied.native_turn_id.text(), "1234567890123");
  EXPECT_EQ(moved.native_turn_id.text(), "1234567890123");
}

TEST(CanonicalEvent, DefaultsAreThoseOfEveryBuiltEvent) {
  CanonicalEvent event;
  EXPECT_EQ(event.schema_version, 1u);
  EXPECT_FALSE(event.child_session);
  EXPECT_FALSE(event.session_start_reason.has_value());
  EXPECT_FALSE(event.native_sequence.has_value());
  EXPECT_FALSE(event.native_session_id.has_value());
  EXPECT_FALSE(event.native_task_id.has_value());
}

}  // namespace
}  // namespace hook::event
