#pragma once

// The collector's command line:
// `hook-collector --dir DIR [--output FILE] [--ack-delay MS]`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace hook::collector {

struct CollectorOptions {
  std::string dir;                    // private directory: endpoint.json and collector.sock
  std::optional<std::string> output;  // envelopes go here (appended) instead of stdout
  // --output /dev/null, exactly: no output at all, and every complete frame is
  // acknowledged at once, unparsed and unchecked. Benchmarks use it to time the
  // adapter against a collector that does no work of its own.
  bool acknowledge_unchecked = false;
  // --ack-delay MS: each acknowledgement is sent this long after its envelope
  // is recorded (tests make an agent's kill of a waiting adapter certain).
  std::chrono::milliseconds acknowledgement_delay{0};
  bool help = false;  // --help: print the usage and do nothing else
};

inline constexpr std::chrono::milliseconds kLongestAcknowledgementDelay{60'000};

inline constexpr const char* kUncheckedOutput = "/dev/null";

enum class OptionError : std::uint8_t {
  UnknownOption,  // an argument that is not one of the options
  MissingValue,   // the last option has no value
  Repeated,       // an option given twice
  EmptyValue,     // an option's value is the empty string
  MissingDir,     // no --dir
  BadDelay,       // --ack-delay is not a whole number of milliseconds from 0 to 60000
};

const char* message(OptionError error);
const char* to_string(OptionError error);

inline constexpr const char* kCollectorUsage =
    "usage: hook-collector --dir DIR [--output FILE] [--ack-delay MS]\n"
    "  --dir DIR      private directory (created with mode 0700 if missing) that receives\n"
    "                 the endpoint descriptor DIR/endpoint.json and the socket DIR/collector.sock\n"
    "  --output FILE  append each received envelope as one line to FILE instead of stdout\n"
    "  --output /dev/null\n"
    "                 for benchmarks: records nothing and acknowledges every complete frame at\n"
    "                 once, without parsing or checking it; measures the adapter against a\n"
    "                 collector that does no work of its own (the stop summary counts the frames)\n"
    "  --ack-delay MS for tests: send each acknowledgement MS milliseconds (0 to 60000) after the\n"
    "                 envelope is recorded, serving other connections meanwhile; an adapter waits\n"
    "                 for it until its own deadline (250 ms)\n"
    "On macOS, keep DIR under ~/Library/Application Support/ (for example\n"
    "~/Library/Application Support/hook-collector), not under $TMPDIR or /tmp: macOS deletes\n"
    "files there that nobody opened for three days, a connection does not count as opening,\n"
    "and a long-running collector would silently lose its socket.\n";

// `args` is argv, program name first.
Result<CollectorOptions, OptionError> parse_collector_options(std::span<const char* const> args);

}  // namespace hook::collector
