/*
 * Builds events that are fully determined by a number, sends each through a separate adapter
 * process, and later checks the collector's lines against the same numbers. Worker threads draw
 * the next index from a shared counter, start an adapter with a prepared payload file as its input
 * and wait for it. The number travels as the revision and comes back in the envelope, where the
 * checker uses it to rebuild the expected event. Sender and checker share no other state, so both
 * must be given the same first number and count.
 */
#include "collector/delivery_load.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "base/unique_fd.h"
#include "collector/collector_process.h"
#include "e2e/adapter_harness.h"
#include "json/reader.h"
#include "support/agent_pins.h"
#include "support/test_collector.h"

namespace hook::testing {
namespace {

// The event's agent name is kept apart from the option because the two can differ: the fourth kind
// is started as "opencode" but recorded as "open-code".
struct NumberedEvent {
  AdapterOptions options;
  std::string payload;
  const char* event_agent;  // the "agent" member inside the event
};

// The result depends on the arguments alone. The checker relies on this when it calls again with
// the same number to learn what should have been recorded, so nothing random or time-based may
// enter here.
NumberedEvent numbered_event(const std::string& endpoint_path, std::uint64_t n) {
  const std::string id = "load-" + std::to_string(n);
  NumberedEvent event;
  event.options.endpoint = endpoint_path;
  event.options.installation = "load-test";
  event.options.revision = std::to_string(n);
  // Any four consecutive numbers cover all four agents; 200 events starting at 0 give 50 of each.
  switch (n % 4) {
    case 0:
      event.options.agent = "claude-code";
      event.options.agent_version = pins::kClaudeCode;
      event.options.event = "PreToolUse";
      event.payload =
          R"({"session_id":")" + id +
          R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls -la"}})";
      event.event_agent = "claude-code";
      break;
    case 1:
      event.options.agent = "codex";
      event.options.agent_version = pins::kCodex;
      event.options.event = "Stop";
      event.payload = R"({"session_id":")" + id + R"(","turn_id":"turn-1","hook_event_name":"Stop"})";
      event.event_agent = "codex";
      break;
    case 2:
      event.options.agent = "kimi-code";
      event.options.agent_version = pins::kKimiCode;
      event.options.event = "TurnStarted";
      // Here the turn id is a bare number and the payload names no event, so the event name comes
      // from the --event option alone.
      event.payload = R"({"session_id":")" + id + R"(","turn_id":)" + std::to_string(n) +
                      R"(,"client_type":"kimi_code_cli"})";
      event.event_agent = "kimi-code";
      break;
    default:
      event.options.agent = "opencode";
      event.options.agent_version = pins::kOpenCode;
      event.options.event = "session.status";
      // The session id sits inside "properties" in this form, not at the top level as in the other
      // three.
      event.payload =
          R"({"type":"session.status","properties":{"sessionID":")" + id + R"(","status":{"type":"busy"}}})";
      event.event_agent = "open-code";
      break;
  }
  return event;
}

// Used both when writing the payloads and when starting the adapters, so the two agree on the
// name; distinct numbers keep parallel runs from sharing a file.
std::string payload_path(const std::string& work_dir, std::uint64_t n) {
  return work_dir + "/payload-" + std::to_string(n) + ".json";
}

// Starts the adapter as an agent would, with default signal actions and an
// empty environment, its standard input read from `stdin_path`, its output
// going to `printed_fd`; the wait status, or -1 when it could not start.
// Lighter than a general child runner (no pipes, no helper threads), so that
// the machine's time goes to the adapters and the collector.
int spawn_and_wait(const std::vector<std::string>& command, const std::string& stdin_path, int printed_fd) {
  // Close-on-exec keeps this descriptor out of the adapters other threads start meanwhile. The
  // copy made on standard input does not inherit the flag, so the child keeps that one.
  const UniqueFd input(::open(stdin_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return -1;
  std::vector<char*> argv;
  // The pointers borrow from `command`, which must stay unchanged until the spawn returns. The
  // cast only satisfies the signature, as posix_spawn does not write to the arguments.
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, printed_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, printed_fd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the adapter would inherit
  // whatever the test process ignores.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGCHLD}) sigaddset(&defaults, sig);
  sigset_t empty;
  // The blocked-signal mask is inherited as well; an empty one leaves nothing blocked in the
  // adapter.
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  // Without these flags the two signal sets stored above have no effect.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* environment[] = {nullptr};
  pid_t pid = -1;
  // There is no PATH search, so the first word must be a path to the program. Failure comes back
  // as the return value, not in errno.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
  int status = 0;
  // Waiting for this pid alone keeps the worker threads from reaping each other's adapters; an
  // interrupted wait is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // The raw status is zero only for a normal exit with code 0. On Linux an exit code of 1 reads as
  // 256 and a death by signal 9 as 9.
  return status;
}

}  // namespace

LoadOutcome run_numbered_adapters(const std::string& endpoint_path, std::uint64_t first, std::size_t count,
                                  std::size_t parallel, const std::string& work_dir) {
  // Everything an adapter needs is prepared before the clock starts: its
  // command line and its payload in a file that becomes its standard input.
  std::vector<std::vector<std::string>> commands;
  for (std::size_t i = 0; i < count; ++i) {
    const NumberedEvent event = numbered_event(endpoint_path, first + i);
    commands.push_back(event.options.command());
    write_file(payload_path(work_dir, first + i), event.payload);
  }
  // One file takes every adapter's standard output and error; the adapter
  // prints nothing, so it must stay empty.
  const std::string printed_path = work_dir + "/printed.txt";
  // Append mode makes each write land at the current end, so parallel adapters do not overwrite
  // each other's text.
  const UniqueFd printed(::open(printed_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));

  LoadOutcome result;
  result.sent = count;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> quiet{0};
  std::mutex faults_mutex;
  // Workers share the fault list, so additions go through the lock; the two counters are atomic
  // and need none.
  const auto note_fault = [&](std::string fault) {
    const std::lock_guard lock(faults_mutex);
    result.faults.push_back(std::move(fault));
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      // fetch_add hands each index to one worker. With 200 events and 20 workers, indices 0 to 199
      // are run, then each worker draws one number past the end and stops. With `parallel` at 0
      // nothing runs.
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        const std::string name = "event " + std::to_string(first + i);
        const int status = spawn_and_wait(commands[i], payload_path(work_dir, first + i), printed.get());
        if (status == 0) {
          ++quiet;
        } else {
          note_fault(name + ": wait status " + std::to_string(status));
        }
      }
    });
  }
  // The threads hold references to locals of this function, and the counter and printed text are
  // final only once all have ended.
  for (std::thread& worker : workers) worker.join();
  result.elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  result.exited_quietly = quiet;
  const std::string printed_text = read_file(printed_path);
  // Output cannot be traced to one adapter in the shared file, so it counts as a single fault and
  // leaves the number of quiet exits as it is.
  if (!printed_text.empty()) note_fault("the adapters printed: " + printed_text.substr(0, 200));
  return result;
}

// The first pass judges each line and counts its number; the second walks the expected range to
// find numbers that never came or came more than once.
std::vector<std::string> check_numbered_envelopes(const std::vector<std::string>& lines, std::uint64_t first,
                                                  std::size_t count, const std::string& collector_epoch) {
  std::vector<std::string> faults;
  std::map<std::uint64_t, std::size_t> seen;
  for (const std::string& line : lines) {
    // The parser works on its own copy, and the fault messages quote the original line.
    std::string text = line;
    const auto document = json::parse(text);
    if (!document || !document->root().is_object()) {
      faults.push_back("not a JSON object: " + line);
      continue;
    }
    const json::Value envelope = document->root();
    // The type is tested before the value is read, and the range excludes its upper end: with
    // first 0 and count 200, revision 199 passes and 200 is a fault.
    const auto revision = envelope.find("consent_revision");
    if (!revision || revision->type() != json::Type::Unsigned || revision->as_unsigned() < first ||
        revision->as_unsigned() >= first + count) {
      faults.push_back("not one of the numbered events: " + line);
      continue;
    }
    const std::uint64_t n = revision->as_unsigned();
    // Counted before the content is compared, so an event with wrong content is not also reported
    // missing.
    ++seen[n];
    // The empty endpoint does no harm, since the command is never run and only the agent names are
    // used.
    const NumberedEvent expected = numbered_event("", n);
    // An absent or non-string member becomes a marker that equals none of the expected values, so
    // it fails the comparison without a separate test.
    const auto text_of = [](std::optional<json::Value> value) {
      return value && value->is_string() ? std::string(value->as_string()) : std::string("<missing>");
    };
    const auto event = envelope.find("event");
    // The test for a missing event stands before the two lookups inside it, so these run only when
    // there is one.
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
