// The ready hook configurations in examples/config: every hook they define
// starts the adapter with the six options of its agent and the event it is
// registered for, every event the adapter serves for that agent is there,
// and each command line, placeholders filled in, delivers to a collector.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector_process.h"
#include "json/reader.h"
#include "support/agent_pins.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

using Hooks = std::map<std::string, std::vector<std::string>>;  // event -> argument vector

// Ends in a slash, so a bare file name can be appended directly.
const std::string kExamples = std::string(HOOK_SOURCE_DIR) + "/examples/config/";

// Only blanks separate words and quoting has no meaning here. A run of blanks gives no empty
// words: for "a  b" the second blank makes end equal start, nothing is stored, and the scan moves
// on to "b".
std::vector<std::string> split_on_blanks(std::string_view command) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < command.size()) {
    // After the last word find gives npos; the minimum turns that into the end of the text, so the
    // last word is kept and the loop ends.
    const std::size_t end = std::min(command.find(' ', start), command.size());
    if (end > start) words.emplace_back(command.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// The JSON settings forms: {"hooks": {EVENT: [{"hooks": [HANDLER]}]}}, the
// handler with "command" and, in exec form, "args".
Hooks hooks_of_json(const std::string& path) {
  Hooks hooks;
  std::string text = read_file(path);
  const auto document = json::parse(text);
  EXPECT_TRUE(document) << path;
  // The expectation above does not stop the function, so the return is needed before the document
  // is used. The empty result then fails the test's comparison with the served events.
  if (!document) return hooks;
  const auto events = document->root().find("hooks");
  EXPECT_TRUE(events && events->is_object()) << path;
  // The test of `events` in the loop condition keeps a file without "hooks" from being
  // dereferenced after its failed expectation.
  for (std::size_t i = 0; events && i < events->size(); ++i) {
    const auto groups = events->member_value(i);
    // One group with one handler is required because the result has room for just one argument
    // vector per event.
    EXPECT_EQ(groups.size(), 1u);
    const auto handlers = groups.element(0).find("hooks");
    EXPECT_TRUE(handlers && handlers->size() == 1u);
    const json::Value handler = handlers->element(0);
    EXPECT_EQ(handler.find("type")->as_string(), "command");
    // Without "args" the split text is the whole argument vector. With it, the elements are
    // appended unsplit, so an argument containing a blank would stay one word.
    std::vector<std::string> argv = split_on_blanks(handler.find("command")->as_string());
    if (const auto args = handler.find("args")) {
      for (std::size_t a = 0; a < args->size(); ++a) argv.emplace_back(args->element(a).as_string());
    }
    hooks[std::string(events->key(i))] = argv;
  }
  return hooks;
}

// The value of a `key = "text"` TOML line (our files hold no escapes).
std::string toml_string(const std::string& line) {
  const std::size_t open = line.find('"');
  const std::size_t close = line.rfind('"');
  // With no quote both positions are npos, and with a single quote they are equal, so either line
  // gives an empty text. For `event = "Stop"` the quotes are at 8 and 13, and the four characters
  // from 9 are taken.
  return open < close ? line.substr(open + 1, close - open - 1) : "";
}

// [[hooks]] blocks (event = ..., command = ...) or [[hooks.EVENT.hooks]]
// tables (command = ...).
Hooks hooks_of_toml(const std::string& path) {
  Hooks hooks;
  std::string event;
  for (const std::string& line : read_lines(path)) {
    // The 16 is the eight characters of "[[hooks." plus the eight of ".hooks]]"; requiring more
    // leaves at least one for the event. "[[hooks.Stop.hooks]]" has 20, which gives "Stop", while
    // a "[[hooks.Stop]]" line lacks the ending and is passed over.
    if (line.rfind("[[hooks.", 0) == 0 && line.size() > 16 && line.substr(line.size() - 8) == ".hooks]]") {
      event = line.substr(8, line.size() - 16);
    } else if (line.rfind("event = ", 0) == 0) {
      event = toml_string(line);
    } else if (line.rfind("command = ", 0) == 0) {
      // An event line has to come before its command, since the name is carried over from an
      // earlier line.
      EXPECT_FALSE(event.empty()) << line;
      EXPECT_EQ(hooks.count(event), 0u) << "two hooks for " << event;
      hooks[event] = split_on_blanks(toml_string(line));
      // Forgetting the name makes a second command without its own event fail the check above
      // instead of being credited to the previous event.
      event.clear();
    }
  }
  return hooks;
}

// Dropping the argument vectors leaves a set that compares equal only if no event is missing and
// none is extra.
std::set<std::string> events_of(const Hooks& hooks) {
  std::set<std::string> events;
  for (const auto& [event, argv] : hooks) events.insert(event);
  return events;
}

// `toml` selects the reader for `file`; `agent` and `version` are the values its command lines
// must carry.
struct AgentConfig {
  const char* file;
  bool toml;
  const char* agent;
  std::string version;
  std::set<std::string> served;  // every native event the adapter serves for the agent
};

// One collector serves all four files. Each hook is first compared with the exact argument vector,
// then run once, and the deliveries are added up for the final count.
TEST(ConfigExamples, EveryServedEventStartsTheAdapterWithItsSixOptionsAndDelivers) {
  // The sets are written out here rather than taken from the files, so an event dropped from an
  // example shows up as a difference.
  const std::set<std::string> claude = {"SessionStart",      "SessionEnd",  "UserPromptSubmit",
                                        "PreToolUse",        "PostToolUse", "PostToolUseFailure",
                                        "PermissionRequest", "Stop",        "StopFailure",
                                        "SubagentStart",     "SubagentStop"};
  const std::set<std::string> codex = {
      "SessionStart",      "SessionEnd", "UserPromptSubmit", "PreToolUse",    "PostToolUse",
      "PermissionRequest", "Stop",       "Interrupt",        "SubagentStart", "SubagentStop"};
  const std::set<std::string> kimi = {
      "SessionStart",     "SessionEnd",  "UserPromptSubmit",   "TurnStarted",
      "PreToolUse",       "PostToolUse", "PostToolUseFailure", "PermissionRequest",
      "PermissionResult", "Stop",        "Interrupt",          "StopFailure",
      "SubagentStart",    "TaskStarted", "SubagentStop",       "SessionHeartbeat"};
  const std::vector<AgentConfig> configs = {
      {"claude-code-settings.json", false, "claude-code", pins::kClaudeCode, claude},
      {"codex-hooks.json", false, "codex", pins::kCodex, codex},
      {"codex-config.toml", true, "codex", pins::kCodex, codex},
      {"kimi-code-config.toml", true, "kimi-code", pins::kKimiCode, kimi},
  };

  // Declared before the collector, so it is destroyed after it and the directory outlives the
  // process using it.
  PrivateDirectory dir;
  CollectorProcess collector(dir.file("collector"), dir.file("out.jsonl"), dir.file("err.txt"));
  ASSERT_TRUE(collector.wait_until_published()) << collector.stderr_text();
  std::size_t delivered = 0;

  for (const AgentConfig& config : configs) {
    SCOPED_TRACE(config.file);
    const Hooks hooks =
        config.toml ? hooks_of_toml(kExamples + config.file) : hooks_of_json(kExamples + config.file);
    // Not fatal: the hooks that were found are still checked and run after a mismatch.
    EXPECT_EQ(events_of(hooks), config.served);
    for (const auto& [event, argv] : hooks) {
      SCOPED_TRACE(event);
      const std::vector<std::string> expected = {"/path/to/hook-adapter",
                                                 "--agent",
                                                 config.agent,
                                                 "--agent-version",
                                                 config.version,
                                                 "--installation",
                                                 "INSTALLATION",
                                                 "--revision",
                                                 "REVISION",
                                                 "--endpoint",
                                                 "ENDPOINT",
                                                 "--event",
                                                 event};
      // Fatal, because the replacements below address the words by position and rely on this exact
      // layout of 13.
      ASSERT_EQ(argv, expected);
      // The placeholders filled in, and the diagnostic twin in the adapter's place.
      std::vector<std::string> command = argv;
      // Position 0 is the program; 6, 8 and 10 are the values after --installation, --revision and
      // --endpoint. The agent, version and event stay as the file gives them.
      command[0] = HOOK_CHECK_PATH;
      command[6] = "config-test";
      command[8] = "5";
      command[10] = collector.endpoint_path();
      ChildInput input;
      input.bytes = R"({"session_id":"cfg-1","hook_event_name":")" + event + R"("})";
      const ChildOutcome outcome = run_child(command, input);
      // The exact text is compared because it shows that the collector acknowledged the event,
      // which a plain exit status would not spell out.
      EXPECT_EQ(outcome.out, "delivered and acknowledged\n") << describe(outcome);
      ++delivered;
    }
  }
  EXPECT_EQ(collector.stop(), 0);
  // One line per run, compared after the collector has exited: a lost or doubled event changes the
  // total. With every set matched it is 11 + 10 + 10 + 16 = 47.
  EXPECT_EQ(collector.output_lines().size(), delivered);
}

}  // namespace
}  // namespace hook::testing
