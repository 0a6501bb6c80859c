// hook-adapter-setup: writes, removes and checks the hooks that make each
// agent start hook-adapter, in the agents' own configuration files.

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "run/command_line.h"
#include "setup/codex_trust.h"
#include "setup/codex_trust_steps.h"
#include "setup/config_file.h"
#include "setup/doctor.h"
#include "setup/json_hooks_edit.h"
#include "setup/line_diff.h"
#include "setup/toml_hooks_edit.h"
#include "setup/wiring.h"

namespace hook::setup {
namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char kUsageText[] =
    "usage:\n"
    "  hook-adapter-setup print --agent A --installation ID --revision N --endpoint PATH [--adapter PATH]\n"
    "  hook-adapter-setup install --agent A --installation ID --revision N --endpoint PATH [--adapter PATH]\n"
    "                             [--scope user|project] [--dry-run] [--trust]\n"
    "  hook-adapter-setup uninstall --agent A [--scope user|project] [--dry-run]\n"
    "  hook-adapter-setup doctor [--agent A] [--scope user|project]\n"
    "\n"
    "A is claude-code, codex, kimi-code or opencode. --adapter defaults to the hook-adapter beside this\n"
    "program. install merges the hooks into the agent's configuration file, keeping everything else byte\n"
    "for byte (the previous file is kept as FILE.bak); uninstall removes exactly them again; --dry-run\n"
    "prints the change as a unified diff and writes nothing. doctor checks the wiring end to end and\n"
    "exits 1 when a check fails.\n"
    "\n"
    "codex runs a new or changed hook only once you trust it. --trust (codex only) records codex's own\n"
    "current hashes for the hooks this install wrote, and for no other hook; without it, start codex and\n"
    "choose \"Trust all and continue\" (or /hooks, then t). uninstall removes the trust of the hooks it\n"
    "removes.\n";

struct Options {
  std::string command;
  std::map<std::string, std::string> values;
  bool dry_run = false;
  bool trust = false;
};

int usage_error(const std::string& why) {
  std::fprintf(stderr, "hook-adapter-setup: %s\n\n%s", why.c_str(), kUsageText);
  return kUsage;
}

std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return path;
  return std::string(directory) + "/" + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

// The hook-adapter beside this program.
// Where this program's own file is: the kernel knows it even when we were
// found through PATH and argv[0] holds only a name.
const char* own_executable() {
#if defined(__APPLE__)
  static char path[PATH_MAX];
  std::uint32_t size = sizeof path;
  return ::_NSGetExecutablePath(path, &size) == 0 ? path : nullptr;
#else
  return "/proc/self/exe";
#endif
}

std::string default_adapter(const char* argv0) {
  char self[PATH_MAX];
  const char* own = own_executable();
  if ((own == nullptr || ::realpath(own, self) == nullptr) && ::realpath(argv0, self) == nullptr) return {};
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + "hook-adapter";
}

const std::map<std::string, std::vector<std::string>>& allowed_options() {
  static const std::map<std::string, std::vector<std::string>> allowed = {
      {"print", {"--agent", "--installation", "--revision", "--endpoint", "--adapter"}},
      {"install",
       {"--agent", "--installation", "--revision", "--endpoint", "--adapter", "--scope", "--dry-run",
        "--trust"}},
      {"uninstall", {"--agent", "--scope", "--dry-run"}},
      {"doctor", {"--agent", "--scope"}},
  };
  return allowed;
}

Outcome<Options> parse_options(int argc, char** argv) {
  Options options;
  if (argc < 2) return refuse("no command given");
  options.command = argv[1];
  const auto allowed = allowed_options().find(options.command);
  if (allowed == allowed_options().end()) return refuse("unknown command \"" + options.command + "\"");
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    const auto& names = allowed->second;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return refuse("\"" + name + "\" is not an option of " + options.command);
    }
    if (name == "--dry-run" || name == "--trust") {
      (name == "--dry-run" ? options.dry_run : options.trust) = true;
      continue;
    }
    if (i + 1 >= argc) return refuse(name + " needs a value");
    if (!options.values.emplace(name, argv[++i]).second) return refuse(name + " given twice");
  }
  return options;
}

Outcome<const AgentWiring*> agent_of(const Options& options, bool required) {
  const auto agent = options.values.find("--agent");
  if (agent == options.values.end()) {
    if (required) return refuse("--agent is required");
    return static_cast<const AgentWiring*>(nullptr);
  }
  const AgentWiring* wiring = find_wiring(agent->second);
  if (wiring == nullptr) {
    return refuse("unknown agent \"" + agent->second + "\" (claude-code, codex, kimi-code or opencode)");
  }
  return wiring;
}

Outcome<Scope> scope_of(const Options& options) {
  const auto scope = options.values.find("--scope");
  if (scope == options.values.end() || scope->second == "user") return Scope::User;
  if (scope->second == "project") return Scope::Project;
  return refuse("--scope is user or project");
}

bool has_control_bytes(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

Outcome<WiringValues> values_of(const Options& options, const char* argv0) {
  WiringValues values;
  for (const char* name : {"--installation", "--revision", "--endpoint"}) {
    const auto value = options.values.find(name);
    if (value == options.values.end() || value->second.empty())
      return refuse(std::string(name) + " is required");
    if (has_control_bytes(value->second)) return refuse(std::string(name) + " holds control characters");
  }
  values.installation = options.values.at("--installation");
  values.revision = options.values.at("--revision");
  if (!run::parse_revision(values.revision)) return refuse(run::message(run::RevisionError::Malformed));
  values.endpoint = absolute(options.values.at("--endpoint"));
  const auto adapter = options.values.find("--adapter");
  values.adapter = adapter == options.values.end() ? default_adapter(argv0) : absolute(adapter->second);
  if (values.adapter.empty() || has_control_bytes(values.adapter))
    return refuse("--adapter is not a usable path");
  return values;
}

Outcome<std::string> edited_text(const AgentWiring& wiring, const ConfigFile& file,
                                 const WiringValues* values) {
  switch (wiring.form) {
    case ConfigForm::JsonExecForm:
    case ConfigForm::JsonShellForm:
      return values != nullptr ? install_json_hooks(file.text, wiring, *values)
                               : remove_json_hooks(file.text, wiring);
    case ConfigForm::TomlBlocks:
      return values != nullptr ? install_toml_hooks(file.text, wiring, *values)
                               : remove_toml_hooks(file.text);
    case ConfigForm::Plugin: return values != nullptr ? opencode_plugin(*values) : std::string();
  }
  return refuse("unknown agent");
}

// After a codex install: trusts our hooks when asked to, else names the step.
int codex_trust_step(const Options& options, const AgentWiring& wiring, const WiringValues& values,
                     const std::string& file, const std::string& directory) {
  if (!options.trust) {
    std::printf("codex: codex skips a new or changed hook, without a word, until you trust it: %s; "
                "or run install again with --trust\n",
                kCodexTrustStep);
    return 0;
  }
  const auto trusted = trust_installed_codex_hooks(wiring, values, file, directory);
  if (!trusted) {
    std::fprintf(stderr, "hook-adapter-setup: --trust: %s; to trust them yourself: %s\n", trusted.why().c_str(),
                 kCodexTrustStep);
    return kFailed;
  }
  std::printf("%s\n", trusted->c_str());
  return 0;
}

// After a codex uninstall: the trust entries of the removed hooks go too.
int forget_trust(const std::vector<std::string>& keys, const std::string& note) {
  if (!note.empty()) {
    std::printf("codex: the trust entries of the removed hooks stay in codex's config.toml (%s)\n",
                note.c_str());
    return 0;
  }
  if (const auto forgotten = forget_codex_trust(keys); !forgotten) {
    std::fprintf(stderr, "hook-adapter-setup: the hooks are removed, but not their trust entries: %s\n",
                 forgotten.why().c_str());
    return kFailed;
  }
  if (!keys.empty()) std::printf("codex: removed the trust entries of the %zu removed hooks\n", keys.size());
  return 0;
}

// install (values given) and uninstall (values null).
int change(const Options& options, const AgentWiring& wiring, const WiringValues* values) {
  const auto scope = scope_of(options);
  if (!scope) return usage_error(scope.why());
  const auto path = configuration_path(wiring, scope.value());
  if (!path) return usage_error(path.why());
  const auto file = read_for_edit(path.value());
  if (!file) {
    std::fprintf(stderr, "hook-adapter-setup: refused: %s; nothing changed\n", file.why().c_str());
    return kFailed;
  }
  if (!file->exists && values == nullptr) {
    std::printf("%s: there is no %s; nothing to remove\n", std::string(agent_name(wiring)).c_str(),
                file->path.c_str());
    return 0;
  }
  const auto edited = edited_text(wiring, file.value(), values);
  if (!edited) {
    std::fprintf(stderr, "hook-adapter-setup: refused: %s: %s; nothing changed\n", file->path.c_str(),
                 edited.why().c_str());
    return kFailed;
  }
  const bool codex = wiring.form == ConfigForm::JsonShellForm;
  const std::string directory = absolute(".");
  // Trust keys name positions in the file: they are read before it changes.
  std::string trust_note;
  const std::vector<std::string> trust_keys = codex && values == nullptr && !options.dry_run
                                                  ? codex_trust_keys_of_ours(file->path, directory, trust_note)
                                                  : std::vector<std::string>();
  const bool removes_file = wiring.form == ConfigForm::Plugin && values == nullptr;
  const bool unchanged = removes_file ? !file->exists : (file->exists && edited.value() == file->text);
  const std::string name(agent_name(wiring));
  if (options.dry_run) {
    const std::string diff = unified_diff(file->text, edited.value(), file->exists ? file->path : "/dev/null",
                                          removes_file ? "/dev/null" : file->path);
    std::fputs(diff.empty() ? ("no change to " + file->path + "\n").c_str() : diff.c_str(), stdout);
    return 0;
  }
  if (unchanged) {
    std::printf("%s: %s is already as it should be; nothing changed\n", name.c_str(), file->path.c_str());
    return codex && values != nullptr ? codex_trust_step(options, wiring, *values, file->path, directory) : 0;
  }
  const auto written = removes_file ? remove_file(file.value()) : replace_file(file.value(), edited.value());
  if (!written) {
    std::fprintf(stderr, "hook-adapter-setup: %s; nothing changed\n", written.why().c_str());
    return kFailed;
  }
  if (values == nullptr) {
    std::printf("%s: removed the hook-adapter hooks from %s\n", name.c_str(), file->path.c_str());
  } else {
    std::printf("%s: hook-adapter hooks written to %s\n", name.c_str(), file->path.c_str());
  }
  if (file->exists) std::printf("%s: the previous content is in %s.bak\n", name.c_str(), file->path.c_str());
  if (codex && values == nullptr) return forget_trust(trust_keys, trust_note);
  if (codex) return codex_trust_step(options, wiring, *values, file->path, directory);
  if (wiring.form == ConfigForm::Plugin) std::printf("opencode: restart opencode to load the change\n");
  return 0;
}

int run(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0)) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  const auto options = parse_options(argc, argv);
  if (!options) return usage_error(options.why());
  const bool agent_required = options->command != "doctor";
  const auto wiring = agent_of(options.value(), agent_required);
  if (!wiring) return usage_error(wiring.why());

  if (options->command == "doctor") {
    const auto scope = scope_of(options.value());
    if (!scope) return usage_error(scope.why());
    // Every scope the agent merges is read; --scope is accepted for symmetry.
    const auto checks = run_doctor(wiring.value(), default_adapter(argv[0]) + "-check");
    std::fputs(format_checks(checks).c_str(), stdout);
    return any_failed(checks) ? kFailed : 0;
  }
  if (options->trust && wiring.value()->form != ConfigForm::JsonShellForm)
    return usage_error("--trust is for codex, the one agent that asks to trust hooks");
  if (options->command == "uninstall") return change(options.value(), *wiring.value(), nullptr);
  const auto values = values_of(options.value(), argv[0]);
  if (!values) return usage_error(values.why());
  if (options->command == "print") {
    std::fputs(render_configuration(*wiring.value(), values.value()).c_str(), stdout);
    return 0;
  }
  if (::access(values->adapter.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "hook-adapter-setup: warning: %s is not an executable file (yet)\n",
                 values->adapter.c_str());
  }
  return change(options.value(), *wiring.value(), &values.value());
}

}  // namespace
}  // namespace hook::setup

int main(int argc, char** argv) { return hook::setup::run(argc, argv); }
