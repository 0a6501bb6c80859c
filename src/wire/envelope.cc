/*
 * Writes an Envelope as compact JSON by appending fixed punctuation and the variable values in
 * turn. encode_envelope checks the event's type, measures the whole text with envelope_length, and
 * appends only if it fits kFrameLimit, which is why a refusal leaves `out` as it was. The length
 * sum and the appends must cover the same pieces: a member added to just one of them makes both
 * the limit check and the reserved size wrong.
 */
#include "wire/envelope.h"

#include <charconv>

#include "json/writer.h"

namespace hook::wire {
namespace {

// Member names with their quotes and the punctuation around them, so the
// envelope is a handful of appends.
constexpr std::string_view kSchemaVersion = "{\"schema_version\":1";
// The pieces from here to kEvent carry their leading comma, which works because the schema version
// always precedes them.
constexpr std::string_view kCollectorEpoch = ",\"collector_epoch\":";
constexpr std::string_view kInstallationId = ",\"installation_id\":";
constexpr std::string_view kConsentRevision = ",\"consent_revision\":";
constexpr std::string_view kAgentId = ",\"agent_id\":";
constexpr std::string_view kAgentVersion = ",\"agent_version\":";
constexpr std::string_view kEvent = ",\"event\":";
constexpr std::string_view kClose = "}";

constexpr std::size_t kFixedLength = kSchemaVersion.size() + kCollectorEpoch.size() + kInstallationId.size() +
                                     kConsentRevision.size() + kAgentId.size() + kAgentVersion.size() +
                                     kEvent.size() + kClose.size();

std::size_t decimal_length(std::uint64_t value) {
  // Twenty digits fit the largest 64-bit value, 18446744073709551615, so to_chars cannot run out
  // of room. For 42 it returns a pointer two past the start, giving 2.
  char digits[20];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

}  // namespace

std::size_t envelope_length(const Envelope& envelope) {
  return kFixedLength + json::string_length(envelope.collector_epoch) +
         json::string_length(envelope.installation_id) + decimal_length(envelope.consent_revision) +
         json::string_length(envelope.agent_id) + json::string_length(envelope.agent_version) +
         json::compact_length(envelope.event);
}

Status<CollectorFailure> encode_envelope(const Envelope& envelope, std::string& out) {
  if (!envelope.event.is_object()) {
    return fail(
        CollectorFailure::Malformed,
        describe("the envelope's \"event\" is ", json::type_name(envelope.event.type()), ", not an object"));
  }
  // Measuring first lets an oversized envelope cost no buffer and sizes the
  // buffer exactly once for the rest.
  const std::size_t length = envelope_length(envelope);
  if (length > kFrameLimit) {
    return fail(CollectorFailure::TooLarge, describe("the envelope's JSON text has ", length,
                                                     " bytes, more than the frame limit of ", kFrameLimit));
  }
  // reserve takes a total capacity, so the bytes already in `out` are added in.
  out.reserve(out.size() + length);
  out += kSchemaVersion;
  out += kCollectorEpoch;
  json::append_string(out, envelope.collector_epoch);
  out += kInstallationId;
  json::append_string(out, envelope.installation_id);
  out += kConsentRevision;
  json::append_unsigned(out, envelope.consent_revision);
  out += kAgentId;
  json::append_string(out, envelope.agent_id);
  out += kAgentVersion;
  json::append_string(out, envelope.agent_version);
  out += kEvent;
  json::write_compact(envelope.event, out);
  out += kClose;
  return {};
}

}  // namespace hook::wire
