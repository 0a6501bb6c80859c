/*
 * Drives one codex app-server child process with one JSON-RPC message per line, to list hooks and
 * to write or clear their trust entries. CodexAppServer::start spawns the process and completes
 * the initialize exchange; after that list_hooks, trust and forget build a params string and pass
 * it to call, which pairs a request with its answer by id. Requests share the process and the id
 * counter and run one at a time, as call blocks until its answer arrives or time runs out.
 * our_codex_hooks needs no process: it narrows a listing to the adapter's hooks in one file.
 */
#include "setup/codex_trust.h"

#include <limits.h>
#include <stdlib.h>

#include <span>

#include "json/reader.h"
#include "json/writer.h"

namespace hook::setup {
namespace {

using std::chrono::steady_clock;

// codex's app-server needs about a second to start and answer; a generous
// limit still ends a hung one.
constexpr auto kAnswerLimit = std::chrono::seconds(20);
// 16u << 20 is 16 * 1,048,576 = 16,777,216, handed to read_line as the limit for a single line.
constexpr std::size_t kLineLimit = 16u << 20;

std::string quoted(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// Falls back to the path as given when it cannot be resolved, so a file that does not exist still
// matches itself when spelled the same way.
std::string real(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) == nullptr ? path : std::string(resolved);
}

// A missing member and one of another type both come back empty, so callers cannot tell either
// from an empty string.
std::string string_member(const json::Value& object, std::string_view name) {
  const auto member = object.find(name);
  return member && member->is_string() ? std::string(member->as_string()) : std::string();
}

// The key as one segment of codex's dotted key path: a quoted TOML key.
// Refused for a key that would need escapes inside the quotes.
Outcome<std::string> key_path_segment(const std::string& key) {
  if (key.find_first_of("\"\\") != std::string::npos || key.empty())
    return refuse("codex's hook key " + key + " cannot be written as a key path");
  // The quotes keep dots in the key from splitting the path: a.b becomes "a.b", one segment
  // instead of two.
  return "\"" + key + "\"";
}

}  // namespace

Outcome<CodexAppServer> CodexAppServer::start(const std::string& codex) {
  auto process = ChildProcess::start({codex, "app-server"});
  if (!process) return refuse(process.why());
  CodexAppServer server(std::move(process.value()));
  const auto hello = server.call(
      "initialize", R"({"clientInfo": {"name": "hook-adapter-setup", "title": null, "version": "1"}, )"
                    R"("capabilities": null})");
  if (!hello) return refuse(hello.why());
  // A notification has no id and gets no answer, so it is sent directly; call would wait for a
  // reply until its deadline.
  if (!server.process_.send("{\"jsonrpc\": \"2.0\", \"method\": \"initialized\"}\n"))
    return refuse(codex + " app-server stopped reading");
  return server;
}

CodexAppServer::~CodexAppServer() { (void)process_.finish(steady_clock::now() + std::chrono::seconds(3)); }

// Sends the request, then reads lines until one carries the same id. The deadline is fixed once
// for the whole wait, so a steady stream of notifications cannot extend it. params must already be
// valid JSON, because it is pasted in unescaped.
Outcome<std::string> CodexAppServer::call(std::string_view method, const std::string& params) {
  // Ids count up from 0: initialize takes 0 and the first request after the handshake takes 1.
  const int id = next_id_++;
  const std::string request = "{\"jsonrpc\": \"2.0\", \"id\": " + std::to_string(id) +
                              ", \"method\": " + quoted(method) + ", \"params\": " + params + "}\n";
  if (!process_.send(request)) return refuse("codex app-server stopped reading");
  const auto deadline = steady_clock::now() + kAnswerLimit;
  // Notifications come and go between the answers; the answer carries our id.
  while (auto line = process_.read_line(deadline, kLineLimit)) {
    // json::parse takes a mutable buffer, so it gets a copy and the line returned below keeps its
    // original text.
    std::string copy = *line;
    const auto document = json::parse(std::span<char>(copy.data(), copy.size()));
    if (!document) continue;
    const auto answer_id = document->root().find("id");
    // The type is tested before as_unsigned, so an id that is a string or null just skips the
    // line.
    if (!answer_id || answer_id->type() != json::Type::Unsigned || answer_id->as_unsigned() != unsigned(id))
      continue;
    if (const auto error = document->root().find("error")) {
      return refuse("codex app-server refused " + std::string(method) + ": " +
                    string_member(*error, "message"));
    }
    return *line;
  }
  return refuse("codex app-server gave no answer to " + std::string(method));
}

Outcome<std::vector<CodexHook>> CodexAppServer::list_hooks(const std::string& directory,
                                                           std::vector<std::string>* warnings) {
  auto answer = call("hooks/list", "{\"cwds\": [" + quoted(directory) + "]}");
  if (!answer) return refuse(answer.why());
  const auto document = json::parse(std::span<char>(answer->data(), answer->size()));
  // Each step passes nullopt on, so an unparsable answer, a missing result and a missing data all
  // end in the one refusal below.
  const auto result = document ? document->root().find("result") : std::nullopt;
  const auto data = result ? result->find("data") : std::nullopt;
  if (!data || !data->is_array()) return refuse("codex app-server's hooks/list answer has no data");
  std::vector<CodexHook> hooks;
  // Hooks from all elements of data go into one flat list. An element without a hooks array adds
  // none, but its warnings are still collected.
  for (std::size_t i = 0; i < data->size(); ++i) {
    const auto said = data->element(i).find("warnings");
    for (std::size_t w = 0; warnings != nullptr && said && said->is_array() && w < said->size(); ++w) {
      if (said->element(w).is_string()) warnings->emplace_back(said->element(w).as_string());
    }
    const auto listed = data->element(i).find("hooks");
    if (!listed || !listed->is_array()) continue;
    for (std::size_t j = 0; j < listed->size(); ++j) {
      const json::Value hook = listed->element(j);
      // The order must match the fields of CodexHook: all five are strings, so a swapped pair
      // would still compile.
      hooks.push_back({string_member(hook, "key"), string_member(hook, "sourcePath"),
                       string_member(hook, "command"), string_member(hook, "currentHash"),
                       string_member(hook, "trustStatus")});
    }
  }
  return hooks;
}

// All edits travel in one config/batchWrite, and a key that cannot be written refuses before
// anything is sent.
Outcome<Done> CodexAppServer::trust(const std::vector<CodexHook>& hooks) {
  if (hooks.empty()) return Done{};
  std::string edits;
  for (const CodexHook& hook : hooks) {
    const auto segment = key_path_segment(hook.key);
    if (!segment) return refuse(segment.why());
    // Only trusted_hash: whatever else the user keeps for the hook stays.
    edits += std::string(edits.empty() ? "" : ", ") +
             "{\"keyPath\": " + quoted("hooks.state." + segment.value() + ".trusted_hash") +
             ", \"value\": " + quoted(hook.current_hash) + ", \"mergeStrategy\": \"replace\"}";
  }
  const auto written = call("config/batchWrite", "{\"edits\": [" + edits + "]}");
  if (!written) return refuse(written.why());
  return Done{};
}

// Batches like trust, but keyPath stops at the hook's own table and the value is null, so the edit
// addresses the whole entry and not just its trusted_hash.
Outcome<Done> CodexAppServer::forget(const std::vector<std::string>& keys) {
  if (keys.empty()) return Done{};
  std::string edits;
  for (const std::string& key : keys) {
    const auto segment = key_path_segment(key);
    if (!segment) return refuse(segment.why());
    edits += std::string(edits.empty() ? "" : ", ") +
             "{\"keyPath\": " + quoted("hooks.state." + segment.value()) +
             ", \"value\": null, \"mergeStrategy\": \"replace\"}";
  }
  const auto written = call("config/batchWrite", "{\"edits\": [" + edits + "]}");
  if (!written) return refuse(written.why());
  return Done{};
}

std::vector<CodexHook> our_codex_hooks(const std::vector<CodexHook>& hooks, const std::string& file) {
  std::vector<CodexHook> ours;
  // Both sides of the comparison are resolved, so a listing that reaches the file through a
  // symbolic link still matches.
  const std::string wanted = real(file);
  for (const CodexHook& hook : hooks) {
    if (real(hook.source_path) != wanted) continue;
    if (starts_adapter_for(shell_split(hook.command), "codex")) ours.push_back(hook);
  }
  return ours;
}

}  // namespace hook::setup
