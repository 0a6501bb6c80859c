#pragma once

// A client of the collector's socket that the tests drive by hand: frames,
// parts of frames or nothing at all, and what the collector answers.

#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace hook::testing {

class FrameClient {
 public:
  // Connects at once; connected() tells whether it worked. Receives wait at
  // most 10 s, far above the collector's 1 s limit: a safety net only.
  explicit FrameClient(const std::string& socket_path);

  bool connected() const { return fd_.valid(); }
  // Sends all of `bytes`; false when the connection refused them.
  bool send(std::string_view bytes);
  // The frame of `text` (4-byte big-endian length, then the text), then the
  // answer: true when exactly the one acknowledgement byte came.
  bool deliver(std::string_view text);
  // Shuts the sending side: to the collector the stream has ended, while
  // its answer (if any) can still be read.
  bool finish_sending();
  // Waits for one answer byte; true when it came.
  bool answered();
  // Waits for the collector to close the connection; true when it did so
  // without sending anything (or reset a connection it never accepted).
  bool closed_without_answer();
  // True while the collector holds the connection open without answering.
  bool still_waiting();
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

}  // namespace hook::testing
