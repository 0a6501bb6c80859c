#include "wire/frame.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/io.h"
#include "base/outcome_table.h"
#include "wire/coding.h"

namespace hook::wire {
namespace {

// Linux has no per-socket switch against SIGPIPE; the flag keeps a write to
// a collector that went away an error instead of a signal (the process also
// ignores SIGPIPE). On macOS the socket itself carries SO_NOSIGPIPE.
#if defined(__linux__)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Writes all of `bytes` (the prefix or the text: `what`) in one send loop.
Status<CollectorFailure> send_part(int socket, std::string_view bytes, const char* what) {
  const IoResult sent = send_all(socket, bytes, kSendFlags);
  if (sent) return {};
  Detail detail =
      describe("sending the frame's ", what, " (", sent.count, " of ", bytes.size(), " bytes sent): ");
  if (sent.error_number == 0) {
    detail << "the collector accepted no bytes";
  } else if (sent.error_number == EAGAIN || sent.error_number == EWOULDBLOCK) {
    detail << "the collector took nothing for 100 ms";
  } else {
    detail << ErrnoText{sent.error_number};
  }
  return fail(CollectorFailure::Io, std::move(detail));
}

constexpr std::array<OutcomeText<AcknowledgementFailure>, 1> kTexts{{
    {AcknowledgementFailure::NotAcknowledged, "NotAcknowledged",
     "the collector did not answer the frame with a byte"},
}};

}  // namespace

const char* to_string(AcknowledgementFailure failure) { return outcome_text(kTexts, failure).name; }
const char* message(AcknowledgementFailure failure) { return outcome_text(kTexts, failure).message; }

Status<CollectorFailure> send_envelope(int socket, const Envelope& envelope) {
  std::string text;
  if (auto encoded = encode_envelope(envelope, text); !encoded) return encoded;
  // Prefix and text are two separate send loops, never one combined write.
  const LengthPrefix prefix = encode_length(static_cast<std::uint32_t>(text.size()));
  if (auto sent = send_part(socket, {prefix.data(), prefix.size()}, "length prefix"); !sent) return sent;
  return send_part(socket, text, "text");
}

Status<AcknowledgementFailure> await_acknowledgement(int socket) {
  char byte = 0;
  const ssize_t received = retry_on_interrupt([&] { return ::recv(socket, &byte, 1, 0); });
  if (received == 1) return {};
  const int error = errno;
  Detail detail;
  if (received == 0) {
    detail << "the collector closed the connection without answering";
  } else if (error == EAGAIN || error == EWOULDBLOCK) {
    detail << "no answer within 100 ms";
  } else {
    detail << "receiving the answer: " << ErrnoText{error};
  }
  return fail(AcknowledgementFailure::NotAcknowledged, std::move(detail));
}

}  // namespace hook::wire
