// The adapter binary under a faulty command line and refused payloads or
// events: every run ends with exit status 0 and no output, and nothing
// reaches the collector. Odd standard inputs, the watchdog and failures
// after connecting are rows of the hostile-environment matrix
// (tests/hostile), which also checks each with the diagnostic twin.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/adapter_harness.h"
#include "support/process.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

constexpr const char* kCodexStop = R"({"session_id":"c-1"})";

class RunControl : public ::testing::Test {
 protected:
  AdapterOptions valid() const {
    AdapterOptions options;
    options.endpoint = collector.endpoint_path();
    return options;
  }

  TestCollector collector;
};

TEST_F(RunControl, FaultyCommandLineNeverConnects) {
  using Edit = std::function<void(std::vector<std::string>&)>;
  struct Case {
    const char* name;
    Edit edit;
  };
  const Case cases[] = {
      {"no arguments", [](auto& a) { a.clear(); }},
      {"name and value joined",
       [](auto& a) {
         a[0] = "--agent=codex";
         a.erase(a.begin() + 1);
       }},
      {"name in other case", [](auto& a) { a[0] = "--Agent"; }},
      {"single dash", [](auto& a) { a[0] = "-agent"; }},
      {"repeated with equal value",
       [](auto& a) {
         a.insert(a.end(), {"--agent", "codex"});
       }},
      {"last option without value", [](auto& a) { a.pop_back(); }},
      {"five options", [](auto& a) { a.erase(a.begin(), a.begin() + 2); }},
      {"one argument more", [](auto& a) { a.push_back("extra"); }},
      {"value of 4097 bytes", [](auto& a) { a[5] = std::string(4097, 'i'); }},
      {"value not UTF-8", [](auto& a) { a[5] = "inst\xff"; }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = valid().command();
    arguments.erase(arguments.begin());
    c.edit(arguments);
    ChildInput input;
    input.bytes = kCodexStop;
    const ChildOutcome outcome = run_adapter(adapter_command(arguments), input);
    EXPECT_TRUE(outcome.exited_quietly()) << c.name << ": " << describe(outcome);
  }
  EXPECT_EQ(collector.connection_count(), 0u);
}

TEST_F(RunControl, RefusedPayloadOrEventNeverConnects) {
  using Edit = std::function<void(AdapterOptions&)>;
  const Edit keep = [](AdapterOptions&) {};
  struct Case {
    const char* name;
    Edit edit;
    std::string payload;
  };
  std::string over_limit = kCodexStop;
  over_limit.resize(1048577, ' ');
  const Case cases[] = {
      {"empty input", keep, ""},
      {"only blanks", keep, " \t\r\n "},
      {"top-level array", keep, "[]"},
      {"null", keep, "null"},
      {"second value", keep, "{}{}"},
      {"form feed after the object", keep, "{}\f"},
      {"one byte over 1 MiB", keep, over_limit},
      {"unsupported version", [](auto& o) { o.agent_version = "0.166.1"; }, kCodexStop},
      {"event string as agent", [](auto& o) { o.agent = "open-code"; }, kCodexStop},
      {"event the agent does not serve", [](auto& o) { o.event = "StopFailure"; }, kCodexStop},
      {"identifier with a blank", keep, R"({"session_id":"c 1"})"},
      {"identifier shaped like a key", keep, R"({"session_id":"sk-live42"})"},
      {"identifier of wrong type", keep, R"({"session_id":5})"},
      {"opencode type differs in case",
       [](auto& o) {
         o.agent = "opencode";
         o.agent_version = "1.19.5";
         o.event = "session.idle";
       },
       R"({"type":"Session.idle","properties":null})"},
      {"endpoint that does not exist",
       [this](auto& o) { o.endpoint = collector.directory() + "/absent.json"; }, kCodexStop},
  };
  for (const Case& c : cases) {
    AdapterOptions options = valid();
    c.edit(options);
    const ChildOutcome outcome = run_adapter(options, c.payload);
    EXPECT_TRUE(outcome.exited_quietly()) << c.name << ": " << describe(outcome);
  }
  EXPECT_EQ(collector.connection_count(), 0u);
}

}  // namespace
}  // namespace hook::testing
