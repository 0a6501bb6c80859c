/*
 * Diagnoses the hook setup of the wired agents, from configuration files to running collector, and
 * returns the findings as one list of checks, with a suggested fix where something falls short.
 * The work runs in two passes: read() gathers an agent's layers and hook entries, and run() then
 * judges what was gathered, so read() has to come first. Between the passes the installed versions
 * of the agents kept are fetched together. Findings land in one vector shared by the agent
 * doctors, in the order the checks run. An agent without entries stops after the configuration
 * check, because the later checks work from at least one entry.
 */
#include "setup/doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "endpoint/collector_connection.h"
#include "endpoint/descriptor_loader.h"
#include "run/command_line.h"
#include "setup/codex_trust.h"
#include "setup/doctor_entries.h"
#include "setup/doctor_twin.h"
#include "setup/doctor_version.h"

namespace hook::setup {
namespace {

// Compared with whole words only: an argument that is exactly ENDPOINT is reported, while a path
// that merely contains that text passes.
constexpr std::string_view kPlaceholders[] = {"/path/to/hook-adapter", "INSTALLATION", "REVISION",
                                              "ENDPOINT"};
// Each option takes one value, so a complete command line has 1 + 6 * 2 = 13 words. entry_fault
// tests for that number literally: adding or removing an option here means changing it there too.
constexpr std::string_view kOptions[] = {"--agent",    "--agent-version", "--installation",
                                         "--revision", "--endpoint",      "--event"};

// The opencode plugin takes these from opencode's environment over its own
// values.
struct PluginVariable {
  // The value read under this name is ignored when it is empty, just as when the variable is
  // unset.
  const char* name;
  const char* option;  // "" for the program
};
// A row with an option replaces the word after that option; the row with "" replaces word 0 of the
// command line.
constexpr PluginVariable kPluginVariables[] = {{"HOOK_ADAPTER_PATH", ""},
                                               {"HOOK_ADAPTER_INSTALLATION", "--installation"},
                                               {"HOOK_ADAPTER_REVISION", "--revision"},
                                               {"HOOK_ADAPTER_ENDPOINT", "--endpoint"}};

// The set has already sorted the words and dropped duplicates, so the same findings give the same
// text in whatever order they were made. An empty set gives an empty string.
std::string join(const std::set<std::string>& words, const char* separator = ", ") {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : separator) + word;
  return out;
}

// What is wrong with one entry's command line; empty when nothing.
std::string entry_fault(const Entry& entry, const AgentWiring& wiring, bool check_event) {
  // Counts how often each option name has occurred so far. Checks run in order and the first fault
  // found is the one returned, so an entry with several faults shows the next one only once the
  // first is corrected.
  std::map<std::string, int> seen;
  const auto& args = entry.arguments;
  // Comes first because the steps below rely on it: word 0 is the program, and names and values
  // alternate after it.
  if (args.size() != 13) return "not exactly the six options";
  // With 13 words, i takes 1, 3, 5, 7, 9 and 11, the places of the option names. Six names that
  // are all known and none repeated must be the whole of kOptions, so the lookups further down ask
  // for options that are present.
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (std::find(std::begin(kOptions), std::end(kOptions), args[i]) == std::end(kOptions))
      return "unknown option " + args[i];
    // With --agent at 1 and again at 3, the count reaches 2 at the second one and the entry is
    // refused; without this test some other option could be missing unnoticed.
    if (++seen[args[i]] > 1) return args[i] + " given twice";
  }
  // Goes over every word, the program at 0 included, since the sample program path is one of the
  // placeholders.
  for (const std::string& word : args) {
    if (std::find(std::begin(kPlaceholders), std::end(kPlaceholders), word) != std::end(kPlaceholders))
      return "placeholder " + word + " left in";
  }
  if (option_value(entry, "--agent") != agent_name(wiring))
    return "--agent is not " + std::string(agent_name(wiring));
  // Callers pass check_event as false for the plugin, where one entry stands for every event and
  // there is no single registration to compare with.
  if (check_event && option_value(entry, "--event") != entry.event)
    return "--event differs from the event it is registered for";
  // The adapter's own check: a revision it would refuse makes every event a refusal.
  if (!run::parse_revision(option_value(entry, "--revision")))
    return run::message(run::RevisionError::Malformed);
  if (option_value(entry, "--installation").empty()) return "--installation is empty";
  // A wrong --agent-version or --endpoint is not reported here: check_pins and check_endpoints
  // judge those two.
  return {};
}

// The options that make two entries of one event the same hook.
std::vector<std::string> without_event(const Entry& entry) {
  // Works on a copy, so the entry keeps its event for later messages. The program stays in word 0,
  // so two entries that start different programs compare as different, and so do two that give the
  // same options in another order.
  std::vector<std::string> words = entry.arguments;
  for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
    // Clears the value but keeps its place, so "--event A" and "--event B" become equal while both
    // lists keep their length.
    if (words[i] == "--event") words[i + 1].clear();
  }
  return words;
}

// The words in capitals are for the user to fill in. Callers append further options or a remark to
// this text, so it must stay a single command that can be extended at its end.
std::string install_fix(const AgentWiring& wiring) {
  return "hook-adapter-setup install --agent " + std::string(agent_name(wiring)) +
         " --installation ID --revision N --endpoint PATH";
}

std::string program_names(const AgentWiring& wiring) {
  // Two executables a and b give "a or b", ready to stand inside a sentence.
  std::string names;
  for (const std::string_view name : wiring.executables)
    names += (names.empty() ? "" : " or ") + std::string(name);
  return names;
}

// What an agent of another version than the pin does to events: they still
// arrive, because the hooks carry the pin and the adapter checks the pin.
std::string mismatch_effect(const std::string& pin) {
  return "events still arrive, but labelled " + pin +
         ", and payload shapes that version changed may be refused (the adapter reads them as " + pin + ")";
}

// Call read() once, then run(). The two reference members allow moving a doctor into a vector but
// not assigning one, so code that sorts or erases in that vector would not compile. No pointer
// into entries_ is kept between calls, so a move leaves nothing dangling.
class AgentDoctor {
 public:
  AgentDoctor(const AgentWiring& wiring, std::vector<Check>& out) : wiring_(wiring), out_(out) {}

  // Reads every layer; false when no layer holds a hook of ours.
  bool read() {
    // Entries are stored twice: per layer in readings_, as the file has them, and flattened in
    // entries_, where the environment may change them later.
    for (const Layer& layer : merged_layers(wiring_)) {
      LayerReading reading = read_layer(wiring_, layer);
      // Readings marked as not existing are dropped here, so readings_ cannot name all the places
      // searched; check_configuration asks for the layers again for that.
      if (!reading.exists) continue;
      for (const Entry& entry : reading.entries) entries_.push_back(entry);
      readings_.push_back(std::move(reading));
    }
    // Must follow the loop, since it rewrites the entries the loop has collected, and precede the
    // checks, which should see the values opencode would really use.
    apply_plugin_environment();
    read_unread_shared_file();
    return !entries_.empty();
  }

  // Lets run_doctor keep an agent whose file was refused: no entries came out of it, but the user
  // has to hear about the refusal.
  bool refused_any() const {
    return std::any_of(readings_.begin(), readings_.end(),
                       [](const LayerReading& r) { return !r.refusal.empty(); });
  }

  void run(const InstalledVersion& installed, const std::string& twin) {
    check_configuration();
    // The configuration check has already reported the absence. Going on would give misleading
    // results: check_pins, for one, would fail with an empty list of pins.
    if (entries_.empty()) return;
    check_hooks();
    check_scopes();
    check_adapters();
    check_pins();
    check_installed_version(installed);
    if (wiring_.form == ConfigForm::JsonShellForm) check_codex_trust(installed);
    if (wiring_.form == ConfigForm::Plugin) report_plugin_environment();
    check_endpoints();
    check_rehearsal(twin);
  }

 private:
  // Checks are appended in the order of the calls, which is the order the caller receives them in.
  // The fix is left empty for results that need no action.
  void add(std::string name, CheckResult result, std::string detail, std::string fix = {}) {
    out_.push_back(
        {std::string(agent_name(wiring_)), std::move(name), result, std::move(detail), std::move(fix)});
  }

  // opencode: the plugin's values as opencode's environment overrides them.
  void apply_plugin_environment() {
    if (wiring_.form != ConfigForm::Plugin) return;
    for (const PluginVariable& variable : kPluginVariables) {
      const char* value = std::getenv(variable.name);
      // An empty variable counts as unset, so the plugin's own value stays in use.
      if (value == nullptr || *value == '\0') continue;
      // Recorded whether or not the value differs from the plugin's own, so the report lists every
      // variable that is in force.
      overrides_.insert(std::string(variable.name) + "=" + value);
      for (Entry& entry : entries_) {
        // HOOK_ADAPTER_REVISION=7, for example, puts "7" in the word after --revision in each
        // entry.
        for (std::size_t i = 1; i + 1 < entry.arguments.size(); i += 2) {
          if (entry.arguments[i] == variable.option) entry.arguments[i + 1] = value;
        }
        // Needs at least the program word in every entry; check_adapters and check_rehearsal index
        // word 0 in the same way.
        if (*variable.option == '\0') entry.arguments[0] = value;
      }
    }
  }

  // claude-code reads .claude/settings.json only where it starts: the
  // repository root's copy, found from a subdirectory, is not run here.
  void read_unread_shared_file() {
    if (wiring_.form != ConfigForm::JsonExecForm) return;
    const std::string here = current_directory();
    const std::string root = repository_root(here);
    // Outside a repository there is no root copy, and at the root itself the file found is the one
    // claude-code reads from there.
    if (root.empty() || root == here) return;
    // This reading stays out of readings_ and entries_: its hooks do not run from here, so
    // counting them would hide missing events or show false duplicates. Only the path is kept, for
    // a warning.
    const LayerReading reading =
        read_layer(wiring_, {root + "/.claude/settings.json", "project, shared", LayerForm::Json});
    if (!reading.entries.empty()) unread_shared_ = reading.layer.path;
  }

  void check_configuration() {
    if (!unread_shared_.empty()) {
      add("configuration", CheckResult::Warn,
          unread_shared_ +
              " holds hooks of ours, but claude-code started here does not run them: it reads "
              ".claude/settings.json only in the directory it starts in (" +
              current_directory() + ")",
          "start claude in the repository's root, or install --scope project (the personal file, read "
          "wherever in the repository claude starts)");
    }
    std::set<std::string> found;
    // A refused file and a good one can stand side by side: the refusal gives a failure, and the
    // hooks found elsewhere still give their own Ok below.
    for (const LayerReading& reading : readings_) {
      if (!reading.refusal.empty()) {
        add("configuration", CheckResult::Fail, reading.refusal + " (" + reading.layer.name + ")",
            "correct or remove the file; doctor and install read no file they cannot check");
      } else if (!reading.entries.empty()) {
        found.insert(reading.layer.path + " (" + reading.layer.name + ")");
      }
    }
    if (!found.empty()) {
      add("configuration", CheckResult::Ok, "hooks of ours in " + join(found));
      return;
    }
    std::set<std::string> searched;
    // Names every place looked in, including files that do not exist, so the user can see where a
    // hook would have been found.
    for (const Layer& layer : merged_layers(wiring_)) searched.insert(layer.path);
    add("configuration", CheckResult::Fail, "no hooks of ours in " + join(searched, ", nor in "),
        install_fix(wiring_));
  }

  void check_hooks() {
    std::set<std::string> faults;
    if (wiring_.form == ConfigForm::Plugin) {
      // Looks at the readings and not at entries_, because the question is what the file holds,
      // before any override from the environment.
      for (const LayerReading& reading : readings_) {
        if (reading.entries.empty()) continue;
        if (const std::string fault = entry_fault(reading.entries[0], wiring_, false); !fault.empty())
          faults.insert(reading.layer.path + ": " + fault);
        // Separate from the option check: a plugin file can carry six good options and still
        // differ in the code around them.
        if (!reading.plugin_current)
          faults.insert(reading.layer.path + " differs from the plugin this version writes");
      }
      if (faults.empty()) {
        add("hooks", CheckResult::Ok, "the plugin forwards every served type with the six options");
      } else {
        add("hooks", CheckResult::Fail, join(faults, "; "), install_fix(wiring_));
      }
      return;
    }
    std::set<std::string> missing;
    const std::vector<std::string_view> served = served_events(wiring_);
    for (const std::string_view event : served) {
      // A hook in any one layer is enough for an event, because layers are merged; whether there
      // are too many is left to check_scopes.
      if (std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.event == event; }))
        missing.insert(std::string(event));
    }
    for (const Entry& entry : entries_) {
      if (std::find(served.begin(), served.end(), entry.event) == served.end()) {
        // An event that is not served gets this one fault and its options are not examined, since
        // correcting them would not make the hook useful.
        faults.insert(entry.event + ": the adapter does not serve this event for " +
                      std::string(agent_name(wiring_)));
      } else if (const std::string fault = entry_fault(entry, wiring_, true); !fault.empty()) {
        faults.insert(entry.event + ": " + fault);
      }
    }
    if (missing.empty() && faults.empty()) {
      add("hooks", CheckResult::Ok,
          std::to_string(served.size()) + " of " + std::to_string(served.size()) +
              " served events, each with the six options");
      return;
    }
    std::string detail;
    if (!missing.empty()) detail = "no hook for " + join(missing);
    // With both kinds present the text reads "no hook for A, B; C: --installation is empty".
    if (!faults.empty()) detail += (detail.empty() ? "" : "; ") + join(faults);
    add("hooks", CheckResult::Fail, detail, install_fix(wiring_));
  }

  // Our hooks for one event in more than one place: the agent runs each.
  void check_scopes() {
    // Pointers into entries_ are good for the length of this method, which does not change that
    // vector.
    std::map<std::string, std::vector<const Entry*>> by_event;
    for (const Entry& entry : entries_) {
      // Plugin entries share one key, since each plugin file forwards every event: two files are
      // then seen as two hooks for the same events.
      by_event[wiring_.form == ConfigForm::Plugin ? std::string("every event") : entry.event].push_back(
          &entry);
    }
    std::set<std::string> differing;
    std::set<std::string> identical;
    // Filled only from events with two or more entries, so a file without duplicates is not named
    // in the message.
    std::set<std::string> files;
    for (const auto& [event, entries] : by_event) {
      if (entries.size() < 2) continue;
      bool same = true;
      bool one_file = true;
      for (const Entry* entry : entries) {
        // Everything is compared with the first entry, which is enough to show that all are equal;
        // the first compares equal to itself.
        same = same && without_event(*entry) == without_event(*entries[0]);
        one_file = one_file && entry->file == entries[0]->file;
        files.insert(entry->file);
      }
      // The agents merge identical handlers of different files; claude-code
      // runs an identical handler once even when one file holds it twice (a
      // run of 2.1.318 shows both). opencode loads every plugin file, and one
      // file's two entries both run.
      const bool merged = wiring_.form == ConfigForm::JsonExecForm || !one_file;
      // Two identical codex entries in one file give same = true but merged = false, so they count
      // as delivered twice. The same two entries in two files are merged and lead only to a
      // warning.
      if (same && merged && wiring_.form != ConfigForm::Plugin) {
        identical.insert(event);
      } else {
        differing.insert(event);
      }
    }
    // The failure takes precedence: when some events are delivered twice and others are merely
    // copied, only the first group is reported.
    if (!differing.empty()) {
      add("scopes", CheckResult::Fail,
          "our hooks for " + join(differing) + " are configured more than once, with different values, in " +
              join(files, " and ") + ": the agent runs each, so every such event is delivered twice",
          "keep one: hook-adapter-setup uninstall --agent " + std::string(agent_name(wiring_)) +
              " --scope S for the copy you do not want (or remove it from the file by hand)");
    } else if (!identical.empty()) {
      add("scopes", CheckResult::Warn,
          "identical copies of our hooks for " + join(identical) + " in " + join(files, " and ") +
              ": the agent runs an identical handler once, but a change to one copy (a new --revision) makes "
              "two",
          "keep one: hook-adapter-setup uninstall --agent " + std::string(agent_name(wiring_)) +
              " --scope S");
    } else {
      add("scopes", CheckResult::Ok, "each event's hook is configured once");
    }
  }

  void check_adapters() {
    std::set<std::string> programs;
    // Six hooks that start the same program give one check of it, not six. The programs are those
    // in force after any override.
    for (const Entry& entry : entries_) programs.insert(entry.arguments[0]);
    std::set<std::string> faults;
    for (const std::string& program : programs) {
      struct stat info;
      // stat follows links, so a link to an executable file is accepted. A relative path is looked
      // up from the directory doctor runs in.
      if (::stat(program.c_str(), &info) != 0) {
        faults.insert(program + " does not exist");
      } else if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0 ||
                 ::access(program.c_str(), X_OK) != 0) {
        faults.insert(program + " is not an executable file");
      }
    }
    if (faults.empty()) {
      add("adapter", CheckResult::Ok, join(programs) + " is executable");
    } else {
      add("adapter", CheckResult::Fail, join(faults),
          install_fix(wiring_) + " --adapter /path/to/hook-adapter");
    }
  }

  void check_pins() {
    std::set<std::string> pins;
    for (const Entry& entry : entries_) pins.insert(option_value(entry, "--agent-version"));
    const std::string supported(wiring_.profile->pinned_version);
    // One pin is the normal case, as entries are meant to agree. A mixture fails even when the
    // supported version is among them, because some of the hooks would still be refused.
    if (pins.size() == 1 && *pins.begin() == supported) {
      add("pinned version", CheckResult::Ok, supported + ", the version the adapter supports");
      return;
    }
    // Leaves just the wrong pins for the message: with X supported and X and Y found, it names Y.
    // At least one remains, since a lone supported pin has already returned.
    pins.erase(supported);
    add("pinned version", CheckResult::Fail,
        "hooks pin " + join(pins) + " but the adapter supports only " + supported +
            ": the adapter refuses every such event (UnsupportedAgent), silently",
        install_fix(wiring_) + " (writes the supported pin)");
  }

  // No outcome here is worse than a warning: a version that is unknown or different does not stop
  // events from arriving. The comparison is of exact text, so a version with any suffix differs
  // from the pin.
  void check_installed_version(const InstalledVersion& installed) {
    const std::string pin(wiring_.profile->pinned_version);
    const std::string name(agent_name(wiring_));
    if (installed.program.path.empty()) {
      add("installed version", CheckResult::Warn,
          "no " + program_names(wiring_) +
              " on PATH, in npm's global prefix or Homebrew's (claude-code: ~/.claude/local): which version "
              "runs cannot be told; if it is not " +
              pin + ", " + mismatch_effect(pin),
          "put the agent's program on PATH, or make sure it is " + name + " " + pin);
      return;
    }
    // Says when the program was found elsewhere than on PATH, since a shell may then start another
    // copy or none.
    const std::string where = installed.program.path + (installed.program.on_path ? "" : " (not on PATH)");
    if (installed.version.empty()) {
      add("installed version", CheckResult::Warn,
          where + " gave no version within 10 s: if it is not " + pin + ", " + mismatch_effect(pin),
          "check that " + name + " is " + pin);
      return;
    }
    const std::string from = " (" + installed.source + ")";
    if (installed.version == pin) {
      add("installed version", CheckResult::Ok, where + " is " + installed.version + from + ", as pinned");
      return;
    }
    add("installed version", CheckResult::Warn,
        where + " is " + installed.version + from + " but the hooks pin " + pin + ": " + mismatch_effect(pin),
        "run " + name + " " + pin + ", or a hook-adapter that supports " + installed.version +
            " (then install again)");
  }

  // codex runs only trusted hooks: asked of codex itself.
  void check_codex_trust(const InstalledVersion& installed) {
    if (installed.program.path.empty()) {
      add("codex trust", CheckResult::Warn,
          "not checked: codex was not found to ask; codex skips untrusted or changed hooks without a word",
          kCodexTrustStep);
      return;
    }
    // Trust is asked for the current directory, so project hooks are judged as codex would load
    // them here.
    auto server = CodexAppServer::start(installed.program.path);
    std::vector<std::string> warnings;
    // A server that did not start is turned into a failed listing with the same reason, so one
    // test below covers both failures.
    auto listed = server ? server->list_hooks(current_directory(), &warnings)
                         : Outcome<std::vector<CodexHook>>(refuse(server.why()));
    if (!listed) {
      add("codex trust", CheckResult::Warn, "not checked: " + listed.why(), kCodexTrustStep);
      return;
    }
    std::map<std::string, std::set<std::string>> by_status;
    std::set<std::string> unread;  // files codex loads ours from that doctor did not read
    std::size_t ours = 0;
    for (const CodexHook& hook : listed.value()) {
      // codex lists everybody's hooks as shell command strings; splitting them into words lets the
      // same test that recognises our adapter pick out ours.
      if (!starts_adapter_for(shell_split(hook.command), "codex")) continue;
      ++ours;
      // Paths are compared as text, so a file counts as read only when codex spells its path as
      // the layer does.
      if (std::none_of(readings_.begin(), readings_.end(),
                       [&](const LayerReading& r) { return r.layer.path == hook.source_path; }))
        unread.insert(hook.source_path);
      // Events are kept in sets, so two untrusted hooks for one event are counted once here, while
      // `ours` counts both.
      if (hook.trust_status != "trusted" && hook.trust_status != "managed")
        by_status[hook.trust_status].insert(event_of(hook.command));
    }
    if (!warnings.empty()) {
      add("codex warnings", CheckResult::Warn,
          "codex warns on every run: " + join(std::set<std::string>(warnings.begin(), warnings.end()), "; "),
          "keep each layer's hooks in one file; for ours: hook-adapter-setup uninstall --agent codex, then "
          "install again, which writes into config.toml where your hooks are");
    }
    if (!unread.empty()) {
      add("scopes", CheckResult::Warn,
          "codex also loads hooks of ours from " + join(unread) +
              ", which doctor did not check: their events may "
              "arrive twice",
          "keep one copy");
    }
    std::string detail;
    if (by_status.count("untrusted") != 0)
      detail += std::to_string(by_status["untrusted"].size()) +
                " untrusted (never trusted: " + join(by_status["untrusted"]) + ")";
    if (by_status.count("modified") != 0)
      detail += std::string(detail.empty() ? "" : ", ") + std::to_string(by_status["modified"].size()) +
                " modified (changed since trusted, by a new --revision say: " + join(by_status["modified"]) +
                ")";
    if (!detail.empty()) {
      add("codex trust", CheckResult::Fail,
          "of our " + std::to_string(ours) + " hooks codex loads, " + detail +
              ": codex skips them without a word",
          std::string(kCodexTrustStep) + "; or install again with --trust");
      return;
    }
    // Reached only when nothing was untrusted or modified. If the files hold 6 entries and codex
    // lists 3, the other 3 were not loaded at all, which trusting single hooks would not cure.
    if (ours < entries_.size()) {
      add("codex trust", CheckResult::Fail,
          "codex loads " + std::to_string(ours) + " of our " + std::to_string(entries_.size()) +
              " hooks here (a project's .codex/ loads only in a trusted project)",
          "trust the project in codex, or install in the user scope");
      return;
    }
    add("codex trust", CheckResult::Ok, "codex trusts all " + std::to_string(ours) + " of our hooks");
  }

  static std::string event_of(const std::string& command) {
    const std::vector<std::string> words = shell_split(command);
    // Starts after the program word and stops one short of the end, so an --event without a value
    // gives "?" and not a read past the last word.
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      if (words[i] == "--event") return words[i + 1];
    }
    return "?";
  }

  void report_plugin_environment() {
    if (overrides_.empty()) return;
    add("environment", CheckResult::Warn,
        join(overrides_) +
            " in this environment override the plugin's own values when opencode starts with it "
            "(the checks below use them)",
        "unset them where opencode starts, or install with those values");
  }

  void check_endpoints() {
    std::set<std::string> endpoints;
    // Hooks that share an endpoint are checked once; a descriptor that fails ends the work for
    // that endpoint but not for the others.
    for (const Entry& entry : entries_) endpoints.insert(option_value(entry, "--endpoint"));
    for (const std::string& endpoint : endpoints) {
      if (const auto descriptor = check_descriptor(endpoint)) check_collector(endpoint, *descriptor);
    }
  }

  // The descriptor when it passes the adapter's checks.
  std::optional<endpoint::EndpointDescriptor> check_descriptor(const std::string& endpoint) {
    struct stat info;
    // Absence is tested before loading so that a collector that is simply not running gets its own
    // advice and is not mixed up with a file that was refused.
    if (::stat(endpoint.c_str(), &info) != 0) {
      add("endpoint descriptor", CheckResult::Fail,
          endpoint + " does not exist: no collector has published it (a stopping collector removes it)",
          "start the collector that writes " + endpoint + ", or install again with its --endpoint");
      // Adds a line for the collector even so, which shows that the connection was left out and
      // not forgotten.
      add("collector", CheckResult::Skipped, "not tried without a descriptor");
      return std::nullopt;
    }
    auto descriptor = endpoint::load_endpoint_descriptor(endpoint);
    if (descriptor) {
      add("endpoint descriptor", CheckResult::Ok,
          endpoint + " passes the adapter's directory and file checks");
      return std::move(descriptor).value();
    }
    std::string why;
    std::string fix;
    // There is no default: a CollectorFailure without a case here leaves both texts empty, so a
    // new value needs its own wording.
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
    add("collector", CheckResult::Skipped, "not tried with a refused descriptor");
    return std::nullopt;
  }

  // Connects as the adapter does, which reads the descriptor again: the
  // collector may have been replaced since.
  void check_collector(const std::string& endpoint, const endpoint::EndpointDescriptor& descriptor) {
    // On success the message uses the descriptor that came with the connection, which may be newer
    // than the one passed in; on failure there is none, so the earlier one supplies the socket and
    // pid.
    const auto link = endpoint::connect_collector(endpoint);
    if (link) {
      // Closed at once: no frame is sent, so the collector records nothing.
      add("collector", CheckResult::Ok,
          "pid " + std::to_string(link->descriptor.owner.pid) + " listens on " +
              link->descriptor.socket_path + " and is the collector the descriptor names");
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

  // One rehearsal per distinct set of options (the event aside).
  void check_rehearsal(const std::string& twin) {
    std::set<std::vector<std::string>> rehearsed;
    for (const Entry& entry : entries_) {
      std::vector<std::string> options = without_event(entry);
      // The program is blanked as well as the event, because the rehearsal runs the twin in its
      // place: entries that differ only in those two would repeat the same test.
      options[0].clear();
      if (!rehearsed.insert(options).second) continue;
      // Receives the full arguments of the first entry of its group, event included; twelve events
      // with the same options lead to one rehearsal under the first event.
      const TwinVerdict verdict = rehearse(twin, wiring_, entry.arguments);
      const std::string detail = "hook-adapter-check with the options of " + entry.file +
                                 (wiring_.form == ConfigForm::Plugin ? "" : " (" + entry.event + ")") + ": " +
                                 verdict.text;
      if (verdict.ready) {
        add("rehearsal", CheckResult::Ok, detail);
      } else if (verdict.out_of_time) {
        add("rehearsal", CheckResult::Warn, detail + " (three times: this machine is too busy to tell)",
            "run doctor again when the machine is less busy");
      } else {
        add("rehearsal", CheckResult::Fail, detail, "the twin's words name the step and the reason");
      }
    }
  }

  // Not owned: the wiring has to outlive the doctor.
  const AgentWiring& wiring_;
  // Shared with the other doctors, which run one after another, so each agent's findings stay
  // together.
  std::vector<Check>& out_;
  // Existing layers only, refused ones included, with the values found on disk.
  std::vector<LayerReading> readings_;
  // The entries of all layers in layer order, with plugin overrides applied once read() has
  // returned.
  std::vector<Entry> entries_;
  // NAME=value texts for the report; stays empty for agents not configured by a plugin.
  std::set<std::string> overrides_;
  std::string unread_shared_;  // claude-code: the root's shared file with hooks of ours, not read here
};

}  // namespace

// `only` is compared by address, so it must point to an element of all_wirings(); a copy with
// equal contents would match nothing.
std::vector<Check> run_doctor(const AgentWiring* only, const std::string& twin) {
  std::vector<Check> checks;
  std::vector<AgentDoctor> doctors;
  std::vector<const AgentWiring*> wired;
  for (const AgentWiring& wiring : all_wirings()) {
    if (only != nullptr && only != &wiring) continue;
    // The test below calls read() first, so every agent considered is read whatever the rest
    // decides. An agent named by the caller is kept even without hooks, and its configuration
    // check then reports that.
    AgentDoctor doctor(wiring, checks);
    // Without --agent, an agent counts as wired when a file of its holds a
    // hook of ours, or cannot be read.
    if (!doctor.read() && only == nullptr && !doctor.refused_any()) continue;
    // doctors and wired grow together, so index i means the same agent in both, and in the
    // versions fetched from wired. A step that skips one push would pair an agent with another's
    // version.
    doctors.push_back(std::move(doctor));
    wired.push_back(&wiring);
  }
  // Every agent's version is read at once: some take seconds to answer.
  const std::vector<InstalledVersion> versions = installed_versions(wired);
  for (std::size_t i = 0; i < doctors.size(); ++i) doctors[i].run(versions[i], twin);
  // Holds only when no agent was kept, because every run() adds at least one configuration check.
  // The finding belongs to no single agent, hence "-" in its place.
  if (checks.empty()) {
    checks.push_back(
        {"-", "configuration", CheckResult::Fail, "no agent has hooks of ours in its configuration",
         "hook-adapter-setup install --agent AGENT --installation ID --revision N --endpoint PATH"});
  }
  return checks;
}

}  // namespace hook::setup
