/*
 * Drives the reader with byte strings built in memory, so no socket is needed. Two helpers encode
 * the input, and feed_in_pieces() plays the caller's part: consume, look at the state, copy the
 * frame out, then call next(). The tests cover how the stream is split, the stop at a frame's end,
 * the length limit and a stream that ends inside a frame.
 */
#include "collector/frame_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace hook::collector {
namespace {

// Each cast keeps the low eight bits, so 300 (0x0000012C) becomes the bytes 00 00 01 2C.
std::string prefix(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

std::string frame_bytes(std::string_view text) {
  return prefix(static_cast<std::uint32_t>(text.size())) + std::string(text);
}

// Feeds `stream` in pieces of `piece` bytes; collects the frames and tells
// whether the reader stopped with TooLarge.
struct Collected {
  std::vector<std::string> frames;
  bool too_large = false;
  // Stays false after TooLarge, because the feed returns before asking the reader.
  bool mid_frame = false;
};

Collected feed_in_pieces(FrameReader& reader, std::string_view stream, std::size_t piece) {
  Collected out;
  while (!stream.empty()) {
    std::string_view chunk = stream.substr(0, piece);
    stream.remove_prefix(chunk.size());
    while (!chunk.empty()) {
      // The inner loop ends because a reader in NeedMore takes at least one byte of a non-empty
      // chunk, and the two other states are dealt with below before the next pass.
      chunk.remove_prefix(reader.consume(chunk));
      if (reader.state() == FrameReader::State::TooLarge) {
        out.too_large = true;
        return out;
      }
      if (reader.state() == FrameReader::State::FrameReady) {
        const auto text = reader.frame();
        // Copied before next(), which clears the bytes that `text` points to.
        out.frames.emplace_back(text.data(), text.size());
        reader.next();
      }
    }
  }
  out.mid_frame = reader.mid_frame();
  return out;
}

TEST(FrameReader, FramesComeOutWholeWhateverTheSplitOfTheStream) {
  const std::string first = R"({"schema_version":1,"event":{"kind":"tool_started"}})";
  const std::string second(300, 'x');
  // The empty frame in the middle must complete on its four prefix bytes alone. Pieces of 1, 2 and
  // 3 bytes split the prefixes, while 4096 is longer than the whole stream and hands over all
  // three frames in one chunk.
  const std::string stream = frame_bytes(first) + frame_bytes("") + frame_bytes(second);
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameReader reader(16384);
    const Collected got = feed_in_pieces(reader, stream, piece);
    EXPECT_FALSE(got.too_large);
    EXPECT_FALSE(got.mid_frame);
    EXPECT_EQ(got.frames, (std::vector<std::string>{first, "", second}));
  }
}

TEST(FrameReader, StopsAtTheEndOfEachFrameSoItCanBeAnsweredFirst) {
  FrameReader reader(16384);
  const std::string stream = frame_bytes("{}") + frame_bytes("[]");
  // Four prefix bytes and the two of {} make 6; the second frame is left for the caller to offer
  // again.
  EXPECT_EQ(reader.consume(stream), 6u);
  ASSERT_EQ(reader.state(), FrameReader::State::FrameReady);
  EXPECT_EQ(reader.consume(std::string_view(stream).substr(6)), 0u) << "takes nothing while a frame is ready";
  reader.next();
  EXPECT_EQ(reader.consume(std::string_view(stream).substr(6)), 6u);
  ASSERT_EQ(reader.state(), FrameReader::State::FrameReady);
  EXPECT_EQ(std::string_view(reader.frame().data(), reader.frame().size()), "[]");
}

TEST(FrameReader, LengthLimitIsCheckedOnThePrefixAlone) {
  struct Case {
    const char* name;
    std::uint32_t length;
    bool too_large;
  };
  for (const Case& c : {Case{"exactly the limit", 16384, false}, Case{"one above", 16385, true},
                        Case{"largest prefix", 0xFFFFFFFFu, true}, Case{"top byte set", 0x01000000u, true}}) {
    SCOPED_TRACE(c.name);
    FrameReader reader(16384);
    // Only the prefix and a few body bytes: an oversized frame is refused
    // before any of its body is stored.
    const std::string stream = prefix(c.length) + "abc";
    const std::size_t taken = reader.consume(stream);
    // The count shows where reading stopped: a refused length costs its 4 prefix bytes and leaves
    // "abc", an accepted one takes all 7.
    if (c.too_large) {
      EXPECT_EQ(reader.state(), FrameReader::State::TooLarge);
      EXPECT_EQ(taken, 4u);
      EXPECT_EQ(reader.consume("more"), 0u);
    } else {
      EXPECT_EQ(reader.state(), FrameReader::State::NeedMore);
      EXPECT_EQ(taken, stream.size());
    }
  }
}

TEST(FrameReader, TellsWhenAFrameWasCutShort) {
  struct Case {
    const char* name;
    std::string stream;
    bool mid_frame;
  };
  const std::string whole = frame_bytes("{}");
  // The whole frame is 6 bytes, so the cuts at 2, 4 and 5 fall inside the prefix, right after it
  // and inside the body. In the last case next() has already reset the reader, and the extra byte
  // begins a new frame.
  for (const Case& c :
       {Case{"nothing", "", false}, Case{"two prefix bytes", whole.substr(0, 2), true},
        Case{"prefix only", whole.substr(0, 4), true}, Case{"half the body", whole.substr(0, 5), true},
        Case{"whole frame", whole, false}, Case{"frame and a prefix byte", whole + '\0', true}}) {
    SCOPED_TRACE(c.name);
    FrameReader reader(16384);
    EXPECT_EQ(feed_in_pieces(reader, c.stream, 1).mid_frame, c.mid_frame);
  }
}

}  // namespace
}  // namespace hook::collector
