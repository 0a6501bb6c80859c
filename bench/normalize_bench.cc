// Cost of normalisation on hook-shaped payloads up to 1 MiB, within the
// adapter's 250 ms budget for a whole run. Normalising walks the payload
// once (its compact length) and looks up a handful of members; the parse
// that precedes it in a run is measured alongside for scale.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json/reader.h"
#include "normalize/normalize_event.h"
#include "payloads.h"

namespace hook::bench {
namespace {

constexpr std::string_view kAgent = "claude-code";
constexpr std::string_view kVersion = "2.1.318";

json::Document parse_copy(const std::string& payload, std::vector<char>& buffer) {
  std::memcpy(buffer.data(), payload.data(), payload.size());
  auto doc = json::parse(std::span<char>(buffer.data(), payload.size()));
  if (!doc.ok()) std::abort();
  return std::move(doc.value());
}

void normalize_or_abort(const json::Document& doc) {
  auto event = normalize::normalize_event(kAgent, kVersion, doc.root());
  if (!event.ok()) std::abort();
  benchmark::DoNotOptimize(event.value().kind);
}

void report_bytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// normalize_event alone, on a payload parsed once.
void BM_Normalize(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(payload.size());
  const json::Document doc = parse_copy(payload, buffer);
  for (auto _ : state) normalize_or_abort(doc);
  report_bytes(state, payload.size());
}

// What a run does between reading standard input and connecting.
void BM_ParseAndNormalize(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(payload.size());
  for (auto _ : state) {
    const json::Document doc = parse_copy(payload, buffer);
    normalize_or_abort(doc);
  }
  report_bytes(state, payload.size());
}

BENCHMARK(BM_Normalize)->Arg(10 * 1000)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndNormalize)->Arg(10 * 1000)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hook::bench

BENCHMARK_MAIN();
