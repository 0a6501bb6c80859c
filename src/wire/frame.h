#pragma once

// One frame to the collector and its one-byte answer.
//
// On the socket: the envelope text's length N as four bytes, most significant
// first, then the N bytes of text. The socket comes from the endpoint layer
// with 100 ms send and receive time limits, so no single call here blocks
// longer than that; the run's watchdog bounds the whole.

#include <cstdint>

#include "base/collector_failure.h"
#include "base/result.h"
#include "wire/envelope.h"

namespace hook::wire {

// Encodes the envelope (TooLarge / Malformed with nothing written), then
// writes the prefix and the text, each in its own send loop. Io when a send
// fails (its time limit included) or accepts zero bytes; part of the frame
// may then have gone out.
Status<CollectorFailure> send_envelope(int socket, const Envelope& envelope);

enum class AcknowledgementFailure : std::uint8_t {
  NotAcknowledged,  // end of stream or an error (the receive time limit included)
};

const char* to_string(AcknowledgementFailure failure);
const char* message(AcknowledgementFailure failure);

// Receives exactly one byte. Any byte value acknowledges; end of stream or
// an error (the receive time limit included) does not. Nothing more is read.
Status<AcknowledgementFailure> await_acknowledgement(int socket);

}  // namespace hook::wire
