#include "setup/doctor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "base/fds.h"
#include "base/unique_fd.h"
#include "endpoint/collector_connection.h"
#include "endpoint/descriptor_loader.h"
#include "json/reader.h"
#include "run/command_line.h"
#include "setup/json_hooks_edit.h"
#include "setup/toml_hooks_edit.h"

namespace hook::setup {
namespace {

using std::chrono::steady_clock;

constexpr auto kVersionAnswerLimit = std::chrono::seconds(1);
constexpr std::string_view kPlaceholders[] = {"/path/to/hook-adapter", "INSTALLATION", "REVISION",
                                              "ENDPOINT"};
constexpr std::string_view kOptions[] = {"--agent",    "--agent-version", "--installation",
                                         "--revision", "--endpoint",      "--event"};

// One of our hooks as found in the file: the event it is registered for and
// the adapter's argument vector.
struct Entry {
  std::string event;
  std::vector<std::string> arguments;
};

std::string option(const Entry& entry, std::string_view name) {
  for (std::size_t i = 1; i + 1 < entry.arguments.size(); i += 2) {
    if (entry.arguments[i] == name) return entry.arguments[i + 1];
  }
  return {};
}

std::string join(const std::set<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : ", ") + word;
  return out;
}

// What is wrong with one entry's command line; empty when nothing.
std::string entry_fault(const Entry& entry, const AgentWiring& wiring, bool check_event) {
  std::map<std::string, int> seen;
  const auto& args = entry.arguments;
  if (args.size() != 13) return "not exactly the six options";
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (std::find(std::begin(kOptions), std::end(kOptions), args[i]) == std::end(kOptions)) {
      return "unknown option " + args[i];
    }
    if (++seen[args[i]] > 1) return args[i] + " given twice";
  }
  for (const std::string& word : args) {
    if (std::find(std::begin(kPlaceholders), std::end(kPlaceholders), word) != std::end(kPlaceholders)) {
      return "placeholder " + word + " left in";
    }
  }
  if (option(entry, "--agent") != agent_name(wiring))
    return "--agent is not " + std::string(agent_name(wiring));
  if (check_event && option(entry, "--event") != entry.event)
    return "--event differs from the event it is registered for";
  // The adapter's own check: a revision it would refuse makes every event a refusal.
  if (!run::parse_revision(option(entry, "--revision"))) return run::message(run::RevisionError::Malformed);
  if (option(entry, "--installation").empty()) return "--installation is empty";
  return {};
}

// The value of `key: "..."` in the plugin's SETTINGS, or of `const KEY = "..."`.
std::optional<std::string> plugin_string(std::string_view text, std::string_view prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + prefix.size();
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  const std::size_t open = i++;
  while (i < text.size() && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  std::string literal(text.substr(open, i + 1 - open));
  const auto document = json::parse(std::span<char>(literal.data(), literal.size()));
  if (!document || !document->root().is_string()) return std::nullopt;
  return std::string(document->root().as_string());
}

struct Found {
  std::vector<Entry> entries;  // ours
  bool plugin_current = true;  // opencode: the file is exactly what install writes
};

// Our entries in the configuration text, or why it cannot be read.
Outcome<Found> read_entries(std::string_view text, const AgentWiring& wiring) {
  Found found;
  if (wiring.form == ConfigForm::Plugin) {
    WiringValues values;
    const auto adapter = plugin_string(text, "\n  adapter: ");
    const auto installation = plugin_string(text, "\n  installation: ");
    const auto revision = plugin_string(text, "\n  revision: ");
    const auto endpoint = plugin_string(text, "\n  endpoint: ");
    const auto version = plugin_string(text, "\nconst AGENT_VERSION = ");
    if (!adapter || !installation || !revision || !endpoint || !version) {
      return refuse("its SETTINGS values or AGENT_VERSION cannot be read");
    }
    values = {*adapter, *installation, *revision, *endpoint};
    // Compared with the pin set back to the supported one: a wrong pin is the
    // pinned-version check's to report.
    std::string as_supported(text);
    set_plugin_agent_version(as_supported, event::kOpenCodeProfile.pinned_version);
    found.plugin_current = opencode_plugin(values) == as_supported;
    found.entries.push_back(
        {"(every served type)",
         {*adapter, "--agent", "opencode", "--agent-version", *version, "--installation", *installation,
          "--revision", *revision, "--endpoint", *endpoint, "--event", "(type)"}});
    return found;
  }
  if (wiring.form == ConfigForm::TomlBlocks) {
    auto hooks = read_toml_hooks(text);
    if (!hooks) return refuse(hooks.why());
    for (TomlHook& hook : hooks.value()) {
      if (starts_adapter_for(hook.arguments, agent_name(wiring)))
        found.entries.push_back({hook.event, hook.arguments});
    }
    return found;
  }
  auto handlers = read_json_handlers(text);
  if (!handlers) return refuse(handlers.why());
  for (JsonHandler& handler : handlers.value()) {
    if (starts_adapter_for(handler.arguments, agent_name(wiring))) {
      found.entries.push_back({handler.event, handler.arguments});
    }
  }
  return found;
}

std::string install_fix(const AgentWiring& wiring) {
  return "hook-adapter-setup install --agent " + std::string(agent_name(wiring)) +
         " --installation ID --revision N --endpoint PATH";
}

class AgentDoctor {
 public:
  AgentDoctor(const AgentWiring& wiring, std::vector<Check>& out) : wiring_(wiring), out_(out) {}

  void run(const std::string& path, const std::string& text) {
    auto found = read_entries(text, wiring_);
    if (!found) {
      add("configuration", CheckResult::Fail, path + " does not parse: " + found.why(),
          "correct the file (hook-adapter-setup changes no file it cannot parse)");
      return;
    }
    add("configuration", CheckResult::Ok, path + " found and parses", "");
    entries_ = found->entries;
    check_hooks(found.value());
    if (entries_.empty()) return;
    check_adapters();
    check_pins();
    check_installed_version();
    check_endpoints();
  }

 private:
  void add(std::string name, CheckResult result, std::string detail, std::string fix) {
    out_.push_back(
        {std::string(agent_name(wiring_)), std::move(name), result, std::move(detail), std::move(fix)});
  }

  void check_hooks(const Found& found) {
    std::set<std::string> faults;
    if (wiring_.form == ConfigForm::Plugin) {
      if (const std::string fault = entry_fault(entries_[0], wiring_, false); !fault.empty())
        faults.insert(fault);
      if (!found.plugin_current) faults.insert("the plugin differs from the one this version writes");
      if (faults.empty()) {
        add("hooks", CheckResult::Ok, "the plugin forwards every served type with the six options", "");
      } else {
        add("hooks", CheckResult::Fail, join(faults), install_fix(wiring_));
      }
      return;
    }
    std::set<std::string> missing;
    const std::vector<std::string_view> served = served_events(wiring_);
    for (const std::string_view event : served) {
      const bool present =
          std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.event == event; });
      if (!present) missing.insert(std::string(event));
    }
    for (const Entry& entry : entries_) {
      if (std::find(served.begin(), served.end(), entry.event) == served.end()) {
        faults.insert(entry.event + ": the adapter does not serve this event for " +
                      std::string(agent_name(wiring_)));
        continue;
      }
      if (const std::string fault = entry_fault(entry, wiring_, true); !fault.empty()) {
        faults.insert(entry.event + ": " + fault);
      }
    }
    if (missing.empty() && faults.empty()) {
      add("hooks", CheckResult::Ok,
          std::to_string(served.size()) + " of " + std::to_string(served.size()) +
              " served events, each with the six options",
          "");
      return;
    }
    std::string detail;
    if (!missing.empty()) detail = "no hook for " + join(missing);
    if (!faults.empty()) detail += (detail.empty() ? "" : "; ") + join(faults);
    add("hooks", CheckResult::Fail, detail, install_fix(wiring_));
  }

  void check_adapters() {
    std::set<std::string> programs;
    for (const Entry& entry : entries_) programs.insert(entry.arguments[0]);
    std::set<std::string> faults;
    for (const std::string& program : programs) {
      struct stat info;
      if (::stat(program.c_str(), &info) != 0) {
        faults.insert(program + " does not exist");
      } else if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0 ||
                 ::access(program.c_str(), X_OK) != 0) {
        faults.insert(program + " is not an executable file");
      }
    }
    if (faults.empty()) {
      add("adapter", CheckResult::Ok, join(programs) + " is executable", "");
    } else {
      add("adapter", CheckResult::Fail, join(faults),
          install_fix(wiring_) + " --adapter /path/to/hook-adapter");
    }
  }

  void check_pins() {
    std::set<std::string> pins;
    for (const Entry& entry : entries_) pins.insert(option(entry, "--agent-version"));
    const std::string supported(wiring_.profile->pinned_version);
    if (pins.size() == 1 && *pins.begin() == supported) {
      add("pinned version", CheckResult::Ok, supported + ", the version the adapter supports", "");
      return;
    }
    pins.erase(supported);
    add("pinned version", CheckResult::Fail,
        "hooks pin " + join(pins) + " but the adapter supports only " + supported +
            ": the adapter refuses every such event, silently",
        install_fix(wiring_) + " (writes the supported pin)");
  }

  void check_installed_version() {
    const std::string pin(wiring_.profile->pinned_version);
    const auto [executable, output, answered] = ask_version();
    if (executable.empty()) {
      std::string names;
      for (const std::string_view name : wiring_.executables)
        names += (names.empty() ? "" : " or ") + std::string(name);
      add("installed version", CheckResult::Skipped, "no " + names + " on PATH to ask", "");
      return;
    }
    const std::string version = version_in(output);
    if (!answered || version.empty()) {
      add("installed version", CheckResult::Skipped, executable + " --version gave no version within 1 s",
          "");
      return;
    }
    if (version == pin) {
      add("installed version", CheckResult::Ok, executable + " is " + version + ", as pinned", "");
      return;
    }
    add("installed version", CheckResult::Fail,
        executable + " is " + version + " but the hooks pin " + pin +
            ": the adapter refuses every event of this agent, silently; no event arrives",
        "run " + std::string(agent_name(wiring_)) + " " + pin + ", or a hook-adapter that supports " +
            version + " (then install again)");
  }

  struct VersionAnswer {
    std::string executable;
    std::string output;
    bool answered;
  };

  VersionAnswer ask_version() const {
    const char* path_variable = std::getenv("PATH");
    const std::string path = path_variable == nullptr ? "" : path_variable;
    for (const std::string_view name : wiring_.executables) {
      std::size_t start = 0;
      while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string directory = path.substr(start, end - start);
        start = end + 1;
        if (directory.empty()) continue;
        const std::string candidate = directory + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) != 0) continue;
        auto [output, answered] = run_version(candidate);
        return {candidate, output, answered};
      }
    }
    return {"", "", false};
  }

  // Runs `program --version` and reads its standard output for at most a
  // second; a program still running then is killed.
  static std::pair<std::string, bool> run_version(const std::string& program) {
    auto pipe = cloexec_pipe();
    if (!pipe.valid()) return {"", false};
    UniqueFd read_end = std::move(pipe.first);
    UniqueFd write_end = std::move(pipe.second);
    const pid_t pid = ::fork();
    if (pid < 0) return {"", false};
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(write_end.get(), STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::setpgid(0, 0);
      const char* argv[] = {program.c_str(), "--version", nullptr};
      ::execv(program.c_str(), const_cast<char* const*>(argv));
      ::_exit(127);
    }
    write_end.reset();
    std::string output;
    bool ended = false;
    const auto deadline = steady_clock::now() + kVersionAnswerLimit;
    while (!ended && output.size() < 4096) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) break;
      pollfd watch{read_end.get(), POLLIN, 0};
      if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[1024];
      const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
      if (got <= 0) {
        ended = got == 0;
        if (got < 0 && errno != EINTR) break;
        continue;
      }
      output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    if (!ended || ::waitpid(pid, &status, WNOHANG) == 0) {
      // Give the rest of the second to exit after closing its output.
      while (steady_clock::now() < deadline && ::waitpid(pid, &status, WNOHANG) == 0) ::usleep(5000);
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {output, false};
    }
    return {output, true};  // it ended within the second
  }

  void check_endpoints() {
    std::set<std::string> endpoints;
    for (const Entry& entry : entries_) endpoints.insert(option(entry, "--endpoint"));
    for (const std::string& endpoint : endpoints) {
      if (const auto descriptor = check_descriptor(endpoint)) check_collector(endpoint, *descriptor);
    }
  }

  // The descriptor when it passes the adapter's checks.
  std::optional<endpoint::EndpointDescriptor> check_descriptor(const std::string& endpoint) {
    struct stat info;
    if (::stat(endpoint.c_str(), &info) != 0) {
      add("endpoint descriptor", CheckResult::Fail,
          endpoint + " does not exist: no collector has published it (a stopping collector removes it)",
          "start the collector that writes " + endpoint + ", or install again with its --endpoint");
      add("collector", CheckResult::Skipped, "not tried without a descriptor", "");
      return std::nullopt;
    }
    auto descriptor = endpoint::load_endpoint_descriptor(endpoint);
    if (descriptor) {
      add("endpoint descriptor", CheckResult::Ok,
          endpoint + " passes the adapter's directory and file checks", "");
      return std::move(descriptor).value();
    }
    std::string why;
    std::string fix;
    switch (descriptor.error()) {
      case CollectorFailure::Unsafe:
        why =
            "its directory or the file is not private to you (a directory of yours with no access for group "
            "or others, a regular file of yours, not a link)";
        fix = "chmod 700 the directory and let the collector write the file";
        break;
      case CollectorFailure::Io:
        why = "it cannot be read";
        fix = "check its permissions";
        break;
      case CollectorFailure::Malformed:
      case CollectorFailure::TooLarge:
        why = "it is not a well-formed endpoint descriptor";
        fix = "restart the collector so that it writes a fresh one";
        break;
      case CollectorFailure::Untrusted:
        why = "it names another user, another schema, or another directory (a copy from elsewhere)";
        fix = "point --endpoint at the descriptor in the collector's own directory";
        break;
    }
    if (!descriptor.detail().empty()) why += std::string(" (") + descriptor.detail().text() + ")";
    add("endpoint descriptor", CheckResult::Fail, endpoint + ": " + why, fix);
    add("collector", CheckResult::Skipped, "not tried with a refused descriptor", "");
    return std::nullopt;
  }

  // Connects as the adapter does, which reads the descriptor again: the
  // collector may have been replaced since.
  void check_collector(const std::string& endpoint, const endpoint::EndpointDescriptor& descriptor) {
    const auto link = endpoint::connect_collector(endpoint);
    if (link) {
      // Closed at once: no frame is sent, so the collector records nothing.
      add("collector", CheckResult::Ok,
          "pid " + std::to_string(link->descriptor.owner.pid) + " listens on " +
              link->descriptor.socket_path + " and is the collector the descriptor names",
          "");
      return;
    }
    const std::string& socket = descriptor.socket_path;
    switch (link.error()) {
      case CollectorFailure::Io:
        add("collector", CheckResult::Fail,
            "nothing accepts connections on " + socket +
                ": the collector is not running (a killed one leaves its descriptor behind)",
            "start the collector");
        return;
      case CollectorFailure::Untrusted:
        add("collector", CheckResult::Fail,
            "the process listening on " + socket + " is not the collector the descriptor names (pid " +
                std::to_string(descriptor.owner.pid) + ")",
            "restart the collector so that it publishes itself again");
        return;
      default:
        add("collector", CheckResult::Fail, "the socket's directory is not private to you: " + socket,
            "chmod 700 the socket's directory");
        return;
    }
  }

  const AgentWiring& wiring_;
  std::vector<Check>& out_;
  std::vector<Entry> entries_;
};

const char* result_text(CheckResult result) {
  switch (result) {
    case CheckResult::Ok: return "ok";
    case CheckResult::Fail: return "FAIL";
    case CheckResult::Skipped: return "skip";
  }
  return "?";
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string version_in(std::string_view output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] < '0' || output[i] > '9') continue;
    if (i > 0 && output[i - 1] != ' ' && output[i - 1] != 'v' && output[i - 1] != '\t' &&
        output[i - 1] != '(' && output[i - 1] != '/' && output[i - 1] != '@') {
      continue;
    }
    std::size_t end = i;
    while (end < output.size() && ((output[end] >= '0' && output[end] <= '9') || output[end] == '.')) ++end;
    std::string_view word = output.substr(i, end - i);
    while (!word.empty() && word.back() == '.') word.remove_suffix(1);
    if (word.find('.') != std::string_view::npos) return std::string(word);
    i = end;
  }
  return {};
}

std::vector<Check> run_doctor(const AgentWiring* only, Scope scope) {
  std::vector<Check> checks;
  for (const AgentWiring& wiring : all_wirings()) {
    if (only != nullptr && only != &wiring) continue;
    const auto path = configuration_path(wiring, scope);
    if (!path) {
      if (only != nullptr)
        checks.push_back(
            {std::string(agent_name(wiring)), "configuration", CheckResult::Fail, path.why(), ""});
      continue;
    }
    struct stat info;
    const bool exists = ::stat(path->c_str(), &info) == 0;
    if (!exists) {
      if (only != nullptr) {
        checks.push_back({std::string(agent_name(wiring)), "configuration", CheckResult::Fail,
                          path.value() + " not found", install_fix(wiring)});
      }
      continue;
    }
    auto text = read_text(path.value());
    if (!text) {
      checks.push_back({std::string(agent_name(wiring)), "configuration", CheckResult::Fail, text.why(), ""});
      continue;
    }
    // Without --agent, an agent counts as wired when its file holds any hook of ours.
    if (only == nullptr) {
      const auto found = read_entries(text.value(), wiring);
      if (found && found->entries.empty()) continue;
    }
    AgentDoctor(wiring, checks).run(path.value(), text.value());
  }
  if (checks.empty()) {
    checks.push_back(
        {"-", "configuration", CheckResult::Fail, "no agent has hooks of ours in its configuration",
         "hook-adapter-setup install --agent AGENT --installation ID --revision N --endpoint PATH"});
  }
  return checks;
}

bool any_failed(const std::vector<Check>& checks) {
  return std::any_of(checks.begin(), checks.end(),
                     [](const Check& c) { return c.result == CheckResult::Fail; });
}

std::string format_checks(const std::vector<Check>& checks) {
  std::string out = padded("AGENT", 13) + padded("CHECK", 21) + padded("RESULT", 8) + "DETAIL / FIX\n";
  for (const Check& check : checks) {
    out += padded(check.agent, 13) + padded(check.name, 21) + padded(result_text(check.result), 8) +
           check.detail;
    if (!check.fix.empty()) out += "  -> fix: " + check.fix;
    out += '\n';
  }
  return out;
}

}  // namespace hook::setup
