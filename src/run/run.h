#pragma once

// One hook event from command line to acknowledgement. The adapter and its
// diagnostic twin both call run_hook_event; the adapter ignores the report,
// the twin prints it.

#include <cstdint>
#include <span>

#include "base/detail.h"

namespace hook::run {

// The steps in the order the run takes them; a report names the step at
// which the run ended.
enum class RunStep : std::uint8_t {
  CommandLine,
  Payload,
  Normalize,
  Connect,
  Revision,
  Send,
  Acknowledge,
  Delivered,  // the frame was sent and acknowledged
};

const char* to_string(RunStep step);

// Where the run ended and, for a refusal, its code's name and meaning (from
// the code's message table) and the detail of where and why. Building it
// costs nothing on delivery; the adapter drops it, the twin prints it.
struct RunReport {
  RunStep step;
  const char* reason = "";           // the refusal code's name; "" once delivered
  const char* message = "";          // what that code means
  Detail detail{};                   // where and why, when the failing step can say
  bool stopped_before_send = false;  // every step up to the frame passed; nothing was sent
  bool delivered() const { return step == RunStep::Delivered; }
};

// How far a run goes. The twin's rehearsal mode stops once the collector has
// passed the peer check and the revision is known good, before the frame:
// the collector then sees a connection that closes without a frame. The
// frame is still built, so that one too large is refused as in a real run.
enum class RunExtent : std::uint8_t { Deliver, StopBeforeSend };

// Told of each step as the run enters it (the twin uses it to name the step
// the watchdog interrupted). The adapter passes none.
using StepObserver = void (*)(RunStep);

RunReport run_hook_event(std::span<const char* const> args, int stdin_fd, StepObserver observer = nullptr,
                         RunExtent extent = RunExtent::Deliver);

}  // namespace hook::run
