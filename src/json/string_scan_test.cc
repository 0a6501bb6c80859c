#include "json/string_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader_scans.h"

namespace hook::json {
namespace {

// Every byte that ends a plain run, and a few that do not.
constexpr unsigned char kProbes[] = {'"', '\\', 0x00, 0x09, 0x1F, 0x80, 0xC3, 0xFF, 0x20, 0x7F, 'a'};

// The vector scan against the byte loop: each probe at every position of
// three blocks, in texts that end at every length around it, so that the
// sixteen-byte loop and its byte-loop tail both meet it.
TEST(StringScan, VectorScanStopsWhereTheByteLoopStops) {
#if HOOK_JSON_VECTOR_SCAN
  for (const unsigned char probe : kProbes) {
    for (std::size_t at = 0; at < 48; ++at) {
      for (std::size_t length = at; length <= at + 18; ++length) {
        std::string text(length, 'x');
        if (at < length) text[at] = static_cast<char>(probe);
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        SCOPED_TRACE(::testing::Message() << "probe " << int{probe} << " at " << at << " of " << length);
        EXPECT_EQ(VectorScan::skip_plain(begin, end) - begin, ByteScan::skip_plain(begin, end) - begin);
      }
    }
  }
#else
  GTEST_SKIP() << "no vector scan on this processor";
#endif
}

// copy_plain moves the run left over bytes already read: the copy must be
// exact however far `out` trails, and bytes from the stop on untouched.
TEST(StringScan, CopyMovesTheRunLeftAndStopsAtTheSameByte) {
#if HOOK_JSON_VECTOR_SCAN
  for (std::size_t trail = 1; trail <= 20; ++trail) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string source;
      for (std::size_t i = 0; i < 48; ++i) source += static_cast<char>('a' + i % 26);
      source[at] = '"';
      std::string vector_text(trail, '-');
      vector_text += source;
      std::string byte_text = vector_text;
      SCOPED_TRACE(::testing::Message() << "trail " << trail << ", stop at " << at);

      const char* vp = vector_text.data() + trail;
      char* vout = vector_text.data();
      VectorScan::copy_plain(vp, vector_text.data() + vector_text.size(), vout);
      const char* bp = byte_text.data() + trail;
      char* bout = byte_text.data();
      ByteScan::copy_plain(bp, byte_text.data() + byte_text.size(), bout);

      EXPECT_EQ(vp - vector_text.data(), static_cast<std::ptrdiff_t>(trail + at));
      EXPECT_EQ(vp - vector_text.data(), bp - byte_text.data());
      EXPECT_EQ(vout - vector_text.data(), bout - byte_text.data());
      EXPECT_EQ(vector_text.substr(0, at), source.substr(0, at));
      EXPECT_EQ(vector_text.substr(trail + at), source.substr(at));  // the stop and what follows
    }
  }
#else
  GTEST_SKIP() << "no vector scan on this processor";
#endif
}

}  // namespace
}  // namespace hook::json
