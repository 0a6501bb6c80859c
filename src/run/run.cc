#include "run/run.h"

#include <string>
#include <utility>

#include "endpoint/collector_connection.h"
#include "event/event_json.h"
#include "json/value.h"
#include "normalize/normalize_event.h"
#include "run/command_line.h"
#include "run/payload_intake.h"
#include "wire/envelope.h"
#include "wire/frame.h"

namespace hook::run {
namespace {

class Progress {
 public:
  explicit Progress(StepObserver observer) : observer_(observer) {}
  void enter(RunStep step) {
    if (observer_ != nullptr) observer_(step);
  }

 private:
  StepObserver observer_;
};

// Refusal reports name the code and say what it means from the code's own
// message table, so every step reports in one style.
template <typename Code>
RunReport refused(RunStep step, Code code, Detail detail) {
  return RunReport{step, to_string(code), message(code), std::move(detail)};
}

template <typename Code>
RunReport refused(RunStep step, Failure<Code> failure) {
  return refused(step, failure.code, std::move(failure.detail));
}

}  // namespace

const char* to_string(RunStep step) {
  switch (step) {
    case RunStep::CommandLine: return "command line";
    case RunStep::Payload: return "payload intake";
    case RunStep::Normalize: return "normalisation";
    case RunStep::Connect: return "collector connection";
    case RunStep::Revision: return "consent revision";
    case RunStep::Send: return "frame send";
    case RunStep::Acknowledge: return "acknowledgement";
    case RunStep::Delivered: return "delivered";
  }
  return "?";
}

RunReport run_hook_event(std::span<const char* const> args, int stdin_fd, StepObserver observer,
                         RunExtent extent) {
  Progress progress(observer);

  progress.enter(RunStep::CommandLine);
  auto line = parse_command_line(args);
  if (!line) return refused(RunStep::CommandLine, std::move(line).failure());

  // Standard input is read only after a complete and valid command line.
  // The payload is checked and measured whole, but only what normalisation
  // reads is kept: at 1 MiB a full document would touch some 200 more pages.
  progress.enter(RunStep::Payload);
  auto payload =
      read_hook_payload(stdin_fd, line->agent, line->event, normalize::payload_parse_options(line->agent));
  if (!payload) return refused(RunStep::Payload, std::move(payload).failure());

  progress.enter(RunStep::Normalize);
  auto event = normalize::normalize_event(line->agent, line->agent_version, payload->object());
  if (!event) return refused(RunStep::Normalize, std::move(event).failure());

  // Nothing has touched the collector before this point, so a refused
  // payload never causes a connection.
  progress.enter(RunStep::Connect);
  auto link = endpoint::connect_collector(line->endpoint);
  if (!link) return refused(RunStep::Connect, std::move(link).failure());

  // The revision's syntax is checked only once the connection stands; a bad
  // one closes the connection (with the link) without a byte written.
  progress.enter(RunStep::Revision);
  auto revision = parse_revision(line->revision);
  if (!revision) return refused(RunStep::Revision, std::move(revision).failure());

  json::Document event_document;
  event_document.set_root(event::to_json_object(std::move(event).value(), event_document));
  const wire::Envelope envelope{
      .collector_epoch = link->descriptor.collector_epoch,
      .installation_id = line->installation,
      .consent_revision = revision.value(),
      .agent_id = line->agent,
      .agent_version = line->agent_version,
      .event = event_document.root(),
  };

  progress.enter(RunStep::Send);
  if (extent == RunExtent::StopBeforeSend) {
    // The frame is built, so that one too large is still refused, and dropped.
    std::string frame;
    auto encoded = wire::encode_envelope(envelope, frame);
    if (!encoded) return refused(RunStep::Send, std::move(encoded).failure());
    return RunReport{.step = RunStep::Send, .stopped_before_send = true};
  }
  auto sent = wire::send_envelope(link->socket.get(), envelope);
  if (!sent) return refused(RunStep::Send, std::move(sent).failure());

  progress.enter(RunStep::Acknowledge);
  auto acknowledged = wire::await_acknowledgement(link->socket.get());
  if (!acknowledged) return refused(RunStep::Acknowledge, std::move(acknowledged).failure());
  return RunReport{.step = RunStep::Delivered};
}

}  // namespace hook::run
