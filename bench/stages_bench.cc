// The in-process stages of one run on hook-shaped payloads of 10 KB, 50 KB
// and 1 MiB, each as the adapter runs it:
//   Read      standard input into a 1 MiB + 1 buffer
//   Intake    read_hook_payload: read, parse, object check, event gate
//   Normalize normalize_event on the parsed payload (which measures it)
//   Envelope  the event's JSON object and the envelope text
//   Run       all of the above in sequence: everything but the socket
// Parsing and measuring alone are in json_bench. Standard input is a memfd
// holding the payload, rewound before each iteration. The allocator's mmap
// threshold is pinned, so big buffers get fresh pages in every iteration as
// they do in every run, instead of recycled ones.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "event/event_json.h"
#include "json/value.h"
#include "normalize/normalize_event.h"
#include "payloads.h"
#include "run/payload_intake.h"
#include "wire/envelope.h"

namespace hook::bench {
namespace {

constexpr std::string_view kAgent = "claude-code";
constexpr std::string_view kVersion = "2.1.318";
constexpr std::string_view kEvent = "PostToolUse";

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "stages_bench: %s\n", what);
  std::abort();
}

// A descriptor that reads like an agent's standard input holding `payload`.
class PayloadInput {
 public:
  explicit PayloadInput(const std::string& payload) : fd_(::memfd_create("payload", 0)) {
    if (fd_ < 0 || ::write(fd_, payload.data(), payload.size()) != static_cast<ssize_t>(payload.size())) {
      give_up("cannot fill the memfd");
    }
  }
  ~PayloadInput() { ::close(fd_); }
  PayloadInput(const PayloadInput&) = delete;
  PayloadInput& operator=(const PayloadInput&) = delete;

  int rewound() const {
    ::lseek(fd_, 0, SEEK_SET);
    return fd_;
  }

 private:
  int fd_;
};

run::HookPayload intake(const PayloadInput& input) {
  // Lean, as the run parses it.
  auto payload =
      run::read_hook_payload(input.rewound(), kAgent, kEvent, normalize::payload_parse_options(kAgent));
  if (!payload) give_up("payload refused");
  return std::move(payload).value();
}

event::CanonicalEvent normalize(const run::HookPayload& payload) {
  auto event = normalize::normalize_event(kAgent, kVersion, payload.object());
  if (!event) give_up("event refused");
  return std::move(event).value();
}

std::string envelope_text(event::CanonicalEvent event) {
  json::Document document;
  document.set_root(event::to_json_object(std::move(event), document));
  const wire::Envelope envelope{
      .collector_epoch = "ea1bf9b02b47a5263721a341d0dcfa6c",
      .installation_id = "inst-1",
      .consent_revision = 3,
      .agent_id = kAgent,
      .agent_version = kVersion,
      .event = document.root(),
  };
  std::string text;
  if (!wire::encode_envelope(envelope, text)) give_up("envelope refused");
  return text;
}

void report_bytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Read(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  const PayloadInput input(payload);
  for (auto _ : state) {
    auto buffer = std::make_unique_for_overwrite<char[]>(run::kPayloadLimitBytes + 1);
    const int fd = input.rewound();
    std::size_t filled = 0;
    for (ssize_t got; (got = ::read(fd, buffer.get() + filled, run::kPayloadLimitBytes + 1 - filled)) > 0;) {
      filled += static_cast<std::size_t>(got);
    }
    benchmark::DoNotOptimize(buffer.get());
    if (filled != payload.size()) give_up("short read");
  }
  report_bytes(state, payload.size());
}

void BM_Intake(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  const PayloadInput input(payload);
  for (auto _ : state) {
    run::HookPayload parsed = intake(input);
    benchmark::DoNotOptimize(parsed.object().size());
  }
  report_bytes(state, payload.size());
}

void BM_Normalize(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  const PayloadInput input(payload);
  const run::HookPayload parsed = intake(input);
  for (auto _ : state) {
    event::CanonicalEvent event = normalize(parsed);
    benchmark::DoNotOptimize(event.kind);
  }
  report_bytes(state, payload.size());
}

void BM_Envelope(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  const PayloadInput input(payload);
  const run::HookPayload parsed = intake(input);  // the event views into it
  const event::CanonicalEvent event = normalize(parsed);
  for (auto _ : state) {
    std::string text = envelope_text(event);
    benchmark::DoNotOptimize(text.data());
  }
}

void BM_Run(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  const PayloadInput input(payload);
  for (auto _ : state) {
    const run::HookPayload parsed = intake(input);
    std::string text = envelope_text(normalize(parsed));
    benchmark::DoNotOptimize(text.data());
  }
  report_bytes(state, payload.size());
}

#define HOOK_STAGE_SIZES Arg(10240)->Arg(51200)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Read)->HOOK_STAGE_SIZES;
BENCHMARK(BM_Intake)->HOOK_STAGE_SIZES;
BENCHMARK(BM_Normalize)->HOOK_STAGE_SIZES;
BENCHMARK(BM_Envelope)->HOOK_STAGE_SIZES;
BENCHMARK(BM_Run)->HOOK_STAGE_SIZES;

}  // namespace
}  // namespace hook::bench

int main(int argc, char** argv) {
  // A fixed threshold also stops glibc from raising it after the first free.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
