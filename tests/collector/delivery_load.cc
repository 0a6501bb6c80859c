#include "collector/delivery_load.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "e2e/adapter_harness.h"
#include "json/reader.h"

namespace hook::testing {
namespace {

struct NumberedEvent {
  AdapterOptions options;
  std::string payload;
  const char* event_agent;  // the "agent" member inside the event
};

NumberedEvent numbered_event(const std::string& endpoint_path, std::uint64_t n) {
  const std::string id = "load-" + std::to_string(n);
  NumberedEvent event;
  event.options.endpoint = endpoint_path;
  event.options.installation = "load-test";
  event.options.revision = std::to_string(n);
  switch (n % 4) {
    case 0:
      event.options.agent = "claude-code";
      event.options.agent_version = "2.1.318";
      event.options.event = "PreToolUse";
      event.payload = R"({"session_id":")" + id +
                      R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls -la"}})";
      event.event_agent = "claude-code";
      break;
    case 1:
      event.options.agent = "codex";
      event.options.agent_version = "0.166.0";
      event.options.event = "Stop";
      event.payload = R"({"session_id":")" + id + R"(","turn_id":"turn-1","hook_event_name":"Stop"})";
      event.event_agent = "codex";
      break;
    case 2:
      event.options.agent = "kimi-code";
      event.options.agent_version = "2.4.1";
      event.options.event = "TurnStarted";
      event.payload = R"({"session_id":")" + id + R"(","turn_id":)" + std::to_string(n) +
                      R"(,"client_type":"kimi_code_cli"})";
      event.event_agent = "kimi-code";
      break;
    default:
      event.options.agent = "opencode";
      event.options.agent_version = "1.19.5";
      event.options.event = "session.status";
      event.payload = R"({"type":"session.status","properties":{"sessionID":")" + id +
                      R"(","status":{"type":"busy"}}})";
      event.event_agent = "open-code";
      break;
  }
  return event;
}

std::string describe(const ChildOutcome& outcome) {
  if (outcome.killed) return "killed after the safety limit";
  if (!outcome.exited) return "ended by signal " + std::to_string(outcome.signal);
  return "exit " + std::to_string(outcome.status) + ", stdout '" + outcome.out + "', stderr '" + outcome.err + "'";
}

}  // namespace

LoadOutcome run_numbered_adapters(const std::string& endpoint_path, std::uint64_t first, std::size_t count,
                                  std::size_t parallel) {
  LoadOutcome result;
  result.sent = count;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> quiet{0};
  std::mutex faults_mutex;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        const NumberedEvent event = numbered_event(endpoint_path, first + i);
        const ChildOutcome outcome = run_adapter(event.options, event.payload);
        if (outcome.exited_quietly()) {
          ++quiet;
        } else {
          const std::lock_guard lock(faults_mutex);
          result.faults.push_back("event " + std::to_string(first + i) + ": " + describe(outcome));
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  result.exited_quietly = quiet;
  return result;
}

std::vector<std::string> check_numbered_envelopes(const std::vector<std::string>& lines, std::uint64_t first,
                                                  std::size_t count, const std::string& collector_epoch) {
  std::vector<std::string> faults;
  std::map<std::uint64_t, std::size_t> seen;
  for (const std::string& line : lines) {
    std::string text = line;
    const auto document = json::parse(text);
    if (!document || !document->root().is_object()) {
      faults.push_back("not a JSON object: " + line);
      continue;
    }
    const json::Value envelope = document->root();
    const auto revision = envelope.find("consent_revision");
    if (!revision || revision->type() != json::Type::Unsigned || revision->as_unsigned() < first ||
        revision->as_unsigned() >= first + count) {
      faults.push_back("not one of the numbered events: " + line);
      continue;
    }
    const std::uint64_t n = revision->as_unsigned();
    ++seen[n];
    const NumberedEvent expected = numbered_event("", n);
    const auto text_of = [](std::optional<json::Value> value) {
      return value && value->is_string() ? std::string(value->as_string()) : std::string("<missing>");
    };
    const auto event = envelope.find("event");
    if (text_of(envelope.find("collector_epoch")) != collector_epoch ||
        text_of(envelope.find("agent_id")) != expected.options.agent ||
        text_of(envelope.find("installation_id")) != "load-test" || !event ||
        text_of(event->find("agent")) != expected.event_agent ||
        text_of(event->find("native_session_id")) != "load-" + std::to_string(n)) {
      faults.push_back("wrong content for event " + std::to_string(n) + ": " + line);
    }
  }
  for (std::uint64_t n = first; n < first + count; ++n) {
    const auto it = seen.find(n);
    if (it == seen.end()) {
      faults.push_back("event " + std::to_string(n) + " missing");
    } else if (it->second != 1) {
      faults.push_back("event " + std::to_string(n) + " recorded " + std::to_string(it->second) + " times");
    }
  }
  return faults;
}

}  // namespace hook::testing
