// Reader and compact writer throughput on hook-shaped payloads of 10 KB,
// 50 KB and 1 MiB. The reader decodes in place, so every parse runs on a
// fresh copy of the payload; the copy is part of the measured time.
//
// Warm figures: the allocator is told to keep freed memory mapped, so each
// iteration reuses the pages of the previous one. What a fresh process pays
// for first touching its pages is measured by parse_once instead.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "payloads.h"

namespace hook::bench {
namespace {

void report_bytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

json::Document parse_copy(const std::string& payload, std::vector<char>& buffer,
                          json::ParseOptions options = {}) {
  std::memcpy(buffer.data(), payload.data(), payload.size());
  auto doc = json::parse(std::span<char>(buffer.data(), payload.size()), options);
  if (!doc.ok()) std::abort();
  return std::move(doc.value());
}

// A full parse, then measure: what the adapter did before it parsed lean.
void BM_ParseAndMeasure(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(payload.size());
  for (auto _ : state) {
    json::Document doc = parse_copy(payload, buffer);
    benchmark::DoNotOptimize(json::compact_length(doc.root()));
  }
  report_bytes(state, payload.size());
}

// What an adapter run does with its payload: a lean parse (the hook-style
// agents keep only the top level), then measure.
void BM_LeanParseAndMeasure(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(payload.size());
  for (auto _ : state) {
    json::Document doc = parse_copy(payload, buffer, {.lean = true});
    benchmark::DoNotOptimize(json::compact_length(doc.root()));
  }
  report_bytes(state, payload.size());
}

void BM_Parse(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(payload.size());
  for (auto _ : state) {
    json::Document doc = parse_copy(payload, buffer);
    benchmark::DoNotOptimize(doc.root().size());
  }
  report_bytes(state, payload.size());
}

void BM_CompactLength(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(payload.size());
  const json::Document doc = parse_copy(payload, buffer);
  for (auto _ : state) benchmark::DoNotOptimize(json::compact_length(doc.root()));
  report_bytes(state, payload.size());
}

void BM_WriteCompact(benchmark::State& state) {
  const std::string payload = make_hook_payload(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(payload.size());
  const json::Document doc = parse_copy(payload, buffer);
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write_compact(doc.root(), out);
    benchmark::DoNotOptimize(out.data());
  }
  report_bytes(state, payload.size());
}

#define HOOK_PAYLOAD_SIZES Arg(10 * 1000)->Arg(50 * 1000)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ParseAndMeasure)->HOOK_PAYLOAD_SIZES;
BENCHMARK(BM_LeanParseAndMeasure)->HOOK_PAYLOAD_SIZES;
BENCHMARK(BM_Parse)->HOOK_PAYLOAD_SIZES;
BENCHMARK(BM_CompactLength)->HOOK_PAYLOAD_SIZES;
BENCHMARK(BM_WriteCompact)->HOOK_PAYLOAD_SIZES;

}  // namespace
}  // namespace hook::bench

int main(int argc, char** argv) {
  // Serve even the multi-MiB word arrays from the heap and never give freed
  // memory back, so that no iteration pays for fresh pages.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
