// Replays the payloads the real agents sent (captured by tests/agents/run_agents.py into
// tests/data/agents/<agent>-<version>/NN-<scenario>-<native event>.json) through the adapter
// binary to a real collector. For each one: accepted or refused, the kind, and the ids. The
// expected ids are read from the payload's own members through the table below of which member
// feeds which id; the expected kind from the table of native events. Nothing expected comes from
// what our code wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/adapter_harness.h"
#include "json/reader.h"
#include "json/value.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

namespace fs = std::filesystem;

// Walks the captured payloads in path order, works out what should arrive for each, runs the
// adapter once on it and compares the result with what one shared collector recorded. The
// directory and file names supply the agent, the version and the native event, and the payload
// itself supplies the ids. An empty expected kind, or a text above the limit below, means the
// payload must be refused; a text of exactly the limit is still accepted. The collector lives
// through all the runs, so its totals are cumulative, and a running count of accepted payloads
// ties each new frame to its run.
constexpr std::size_t kPayloadLimit = 1048576;

// Which payload members feed which id, first present non-null member deciding. opencode's are
// read inside "properties".
struct IdMembers {
  // The initialisers in id_members() are positional and the four lists share one type, so
  // reordering these members would still compile and would swap the expected ids.
  std::vector<std::string_view> session, turn, request, task;
};

// The pointer refers to a function-local static and stays valid for the whole run. Null means an
// unknown agent, which the test turns into a failure, so captures of a new agent need an entry
// here first.
const IdMembers* id_members(std::string_view agent) {
  static const IdMembers claude_codex{
      {"session_id", "sessionID"}, {"turn_id", "prompt_id"}, {"request_id"}, {"task_id", "agent_id"}};
  // Differs from the table above only in the request list: a payload with "id" but no "request_id"
  // has a request id here and none for claude-code or codex.
  static const IdMembers kimi{
      {"session_id", "sessionID"}, {"turn_id", "prompt_id"}, {"request_id", "id"}, {"task_id", "agent_id"}};
  static const IdMembers opencode{
      {"session_id", "sessionID"}, {"turn_id", "prompt_id"}, {"requestID", "id"}, {"task_id", "agent_id"}};
  if (agent == "claude-code" || agent == "codex") return &claude_codex;
  if (agent == "kimi-code") return &kimi;
  if (agent == "opencode") return &opencode;
  return nullptr;
}

// Native event -> kind, per agent ("" where the agent's event is not served).
std::string expected_kind(std::string_view agent, std::string_view event, const json::Value& payload) {
  // Holds the hook events of all three hook agents together; what a single agent lacks is taken
  // away by the table after it. An event found in neither table also yields "", so it is expected
  // to be refused.
  static const std::map<std::string_view, std::string_view> hooks = {
      {"SessionStart", "session_started"},
      {"SessionEnd", "session_ended"},
      {"UserPromptSubmit", "prompt_submitted"},
      {"TurnStarted", "turn_started"},
      {"PreToolUse", "tool_started"},
      {"PostToolUse", "tool_ended"},
      {"PostToolUseFailure", "tool_failed"},
      {"PermissionRequest", "permission_requested"},
      {"PermissionResult", "permission_resolved"},
      {"Stop", "stop_candidate"},
      {"Interrupt", "turn_interrupted"},
      {"StopFailure", "turn_failed"},
      {"SubagentStart", "background_started"},
      {"TaskStarted", "background_started"},
      {"SubagentStop", "background_ended"},
      {"SessionHeartbeat", "heartbeat"},
  };
  // What each hook agent serves of the table above.
  static const std::map<std::string_view, std::vector<std::string_view>> unserved = {
      {"claude-code", {"TurnStarted", "PermissionResult", "Interrupt", "TaskStarted", "SessionHeartbeat"}},
      {"codex",
       {"TurnStarted", "PostToolUseFailure", "PermissionResult", "StopFailure", "TaskStarted",
        "SessionHeartbeat"}},
      {"kimi-code", {}},
  };
  if (agent == "opencode") {
    // The one event whose kind depends on the payload and not on its name alone. A missing or
    // wrongly typed step on the way to properties.status.type, or an unlisted type, gives "" and
    // so an expected refusal.
    if (event == "session.status") {
      const auto properties = payload.find("properties");
      const auto status = properties && properties->is_object() ? properties->find("status") : std::nullopt;
      const auto type = status && status->is_object() ? status->find("type") : std::nullopt;
      if (!type || !type->is_string()) return "";
      if (type->as_string() == "busy") return "activity_running";
      if (type->as_string() == "idle") return "activity_idle";
      if (type->as_string() == "retry") return "activity_retrying";
      return "";
    }
    static const std::map<std::string_view, std::string_view> bus = {
        {"session.idle", "activity_idle"},
        {"session.error", "turn_failed"},
        {"permission.asked", "permission_requested"},
        {"permission.replied", "permission_resolved"},
        {"question.asked", "input_requested"},
        {"question.replied", "input_resolved"},
        {"question.rejected", "input_resolved"},
    };
    const auto found = bus.find(event);
    return found == bus.end() ? "" : std::string(found->second);
  }
  // A hook agent must be listed even when it serves everything, as kimi-code is with an empty
  // list; an unlisted agent has all its events expected as refused.
  const auto excluded = unserved.find(agent);
  if (excluded == unserved.end()) return "";
  // Must come before the lookup in the shared table: StopFailure for codex would otherwise be
  // found there as turn_failed, although codex does not serve it.
  if (std::find(excluded->second.begin(), excluded->second.end(), event) != excluded->second.end()) return "";
  const auto found = hooks.find(event);
  return found == hooks.end() ? "" : std::string(found->second);
}

// The id as the payload gives it: a string verbatim, a non-negative integer as its decimal text.
std::optional<std::string> id_from(const json::Value& holder, const std::vector<std::string_view>& members) {
  if (!holder.is_object()) return std::nullopt;
  for (const std::string_view member : members) {
    const auto value = holder.find(member);
    // Null counts as absent, so {"turn_id":null,"prompt_id":"p"} gives "p".
    if (!value || value->is_null()) continue;
    if (value->is_string()) return std::string(value->as_string());
    if (value->is_number()) return std::to_string(value->as_unsigned());
    // A present value of another type ends the search instead of falling through:
    // {"session_id":true,"sessionID":"s"} gives no id, not "s".
    return std::nullopt;
  }
  return std::nullopt;
}

// Missing and non-string members both give nullopt. Compared with an expected string that is a
// mismatch; compared with an expected nullopt it is a match.
std::optional<std::string> string_member(const json::Value& object, std::string_view name) {
  const auto value = object.find(name);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

std::string read_text(const fs::path& path) {
  // Binary mode keeps the byte count exact for the size limit. A file that cannot be opened reads
  // as empty text.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// tests/data/agents/pins.json: {"<agent>-<version>": "<hook pin>"} where hooks were pinned to
// another version than the agent that ran (kimi-code).
std::string hook_pin(const std::string& directory_name, const std::string& version) {
  std::string text = read_text(fs::path(HOOK_TEST_DATA_DIR) / "agents" / "pins.json");
  auto document = json::parse(std::span<char>(text.data(), text.size()));
  // The pins file is optional: without a readable document, or without an entry for this
  // directory, the hooks are taken to be pinned to the version that ran.
  if (!document) return version;
  const auto pin = string_member(document->root(), directory_name);
  return pin ? *pin : version;
}

struct Fixture {
  fs::path path;
  std::string agent, version, pin, event;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> found;
  const fs::path root = fs::path(HOOK_TEST_DATA_DIR) / "agents";
  // Iterating over a missing directory would throw; the empty list lets the test fail with its own
  // message instead.
  if (!fs::is_directory(root)) return found;
  for (const auto& directory : fs::directory_iterator(root)) {
    if (!directory.is_directory()) continue;
    const std::string name = directory.path().filename().string();
    // Splits at the last hyphen because agent names contain hyphens themselves:
    // "claude-code-2.1.318" becomes "claude-code" and "2.1.318". The version must therefore
    // contain none.
    const auto dash = name.rfind('-');
    if (dash == std::string::npos) continue;
    const std::string agent = name.substr(0, dash), version = name.substr(dash + 1);
    for (const auto& file : fs::directory_iterator(directory.path())) {
      // Only the last extension is removed, so dots in an event name survive:
      // "03-idle-session.status.json" has the stem "03-idle-session.status" and the event
      // "session.status".
      const std::string stem = file.path().stem().string();
      if (file.path().extension() != ".json" || stem.rfind('-') == std::string::npos) continue;
      found.push_back(
          {file.path(), agent, version, hook_pin(name, version), stem.substr(stem.rfind('-') + 1)});
    }
  }
  // Directory iteration has no specified order; sorting makes the order of the runs repeatable.
  std::sort(found.begin(), found.end(), [](const Fixture& a, const Fixture& b) { return a.path < b.path; });
  return found;
}

TEST(RealAgentPayloads, EachIsDeliveredAsItsKindWithTheIdsOfItsOwnMembers) {
  const std::vector<Fixture> all = fixtures();
  ASSERT_FALSE(all.empty()) << "no captured payloads under " << HOOK_TEST_DATA_DIR << "/agents";
  TestCollector collector;
  std::size_t connections = 0;
  for (const Fixture& fixture : all) {
    SCOPED_TRACE(fixture.path.string());
    const IdMembers* members = id_members(fixture.agent);
    ASSERT_NE(members, nullptr) << "unknown agent " << fixture.agent;
    const std::string payload_text = read_text(fixture.path);
    // The parser takes a mutable span, so it gets a copy and the adapter is sent the captured
    // bytes as they were read.
    std::string parse_copy = payload_text;
    auto payload = json::parse(std::span<char>(parse_copy.data(), parse_copy.size()));
    ASSERT_TRUE(payload) << "the fixture is not JSON";
    const json::Value root = payload->root();
    const std::string kind = expected_kind(fixture.agent, fixture.event, root);
    const bool accepted = !kind.empty() && payload_text.size() <= kPayloadLimit;

    AdapterOptions options;
    options.agent = fixture.agent;
    // The adapter is told the pinned version, not the one in the directory name, and the envelope
    // is later expected to carry that same pin.
    options.agent_version = fixture.pin;
    options.event = fixture.event;
    options.endpoint = collector.endpoint_path();
    const ChildOutcome outcome = run_adapter(options, payload_text);
    // Holds for refused payloads too, so the outcome of the process does not tell acceptance from
    // refusal; the collector's counts below do.
    EXPECT_TRUE(outcome.exited_quietly()) << describe(outcome);
    // Every run connects: a refused payload is refused before, so it connects not at all.
    if (!accepted) {
      EXPECT_EQ(collector.connection_count(), connections) << "a refused payload reached the collector";
      continue;
    }
    ++connections;
    // Waiting for the connection to end comes before reading the frames, since the collector runs
    // concurrently and the adapter's exit alone does not show that it has finished recording.
    ASSERT_TRUE(collector.wait_for_ended_connections(connections));
    const std::vector<std::string> frames = collector.frames();
    ASSERT_EQ(frames.size(), connections) << "the payload was not delivered";
    std::string envelope_text = frames.back();
    auto envelope = json::parse(std::span<char>(envelope_text.data(), envelope_text.size()));
    ASSERT_TRUE(envelope);
    const auto event = envelope->root().find("event");
    ASSERT_TRUE(event && event->is_object());
    EXPECT_EQ(string_member(envelope->root(), "agent_version"), fixture.pin);
    EXPECT_EQ(string_member(*event, "kind"), kind);
    const auto properties = root.find("properties");
    const json::Value holder = fixture.agent == "opencode" && properties ? *properties : root;
    // Both sides are optional, so an id the payload lacks must also be missing from the event as a
    // string; an invented id fails here just as a lost one does.
    EXPECT_EQ(string_member(*event, "native_session_id"), id_from(holder, members->session));
    EXPECT_EQ(string_member(*event, "native_turn_id"), id_from(holder, members->turn));
    EXPECT_EQ(string_member(*event, "native_request_id"), id_from(holder, members->request));
    EXPECT_EQ(string_member(*event, "native_task_id"), id_from(holder, members->task));
  }
}

}  // namespace
}  // namespace hook::testing
