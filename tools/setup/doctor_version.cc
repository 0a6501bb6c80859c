/*
 * Finds the installed version for each wiring in two passes. The first locates the programs and
 * either takes the package version or starts a --version process; the second collects the output
 * of those processes. answers and probes share their indexes, so both get one element per wiring.
 */
#include "setup/doctor_version.h"

#include <memory>
#include <optional>

#include "setup/child_process.h"

namespace hook::setup {
namespace {

constexpr auto kProbeLimit = std::chrono::seconds(10);
constexpr std::size_t kOutputLimit = 4096;

}  // namespace

std::vector<InstalledVersion> installed_versions(const std::vector<const AgentWiring*>& wirings) {
  std::vector<InstalledVersion> answers;
  std::vector<std::optional<ChildProcess>> probes;
  for (const AgentWiring* wiring : wirings) {
    InstalledVersion answer;
    answer.program = find_agent_program(*wiring);
    // Stays empty when no process is needed or it could not be started; it is pushed either way to
    // keep the indexes aligned.
    std::optional<ChildProcess> probe;
    if (!answer.program.package_version.empty()) {
      answer.version = answer.program.package_version;
      answer.source = "package.json";
    } else if (!answer.program.path.empty()) {
      answer.source = "--version";
      if (auto started = ChildProcess::start({answer.program.path, "--version"}))
        probe.emplace(std::move(started.value()));
    }
    answers.push_back(std::move(answer));
    probes.push_back(std::move(probe));
  }
  // One deadline for all probes: three slow agents are read within 10 s together, not 30.
  const Deadline deadline = std::chrono::steady_clock::now() + kProbeLimit;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (!probes[i]) continue;
    std::string output;
    const bool ended = probes[i]->read_to_end(output, deadline, kOutputLimit);
    // Once the output has ended, the process gets one more second to exit. Its exit status is not
    // compared with 0, so a version printed by a failing run still counts.
    const auto status =
        probes[i]->finish(ended ? std::chrono::steady_clock::now() + std::chrono::seconds(1) : deadline);
    if (ended && status) answers[i].version = version_in(output);
  }
  return answers;
}

std::string version_in(std::string_view output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] < '0' || output[i] > '9') continue;
    // A digit inside another word does not start a version: in "build-3.1 v1.2.3" the 3 after the
    // hyphen is passed over and 1.2.3 is found.
    if (i > 0 && output[i - 1] != ' ' && output[i - 1] != 'v' && output[i - 1] != '\t' &&
        output[i - 1] != '(' && output[i - 1] != '/' && output[i - 1] != '@') {
      continue;
    }
    std::size_t end = i;
    while (end < output.size() && ((output[end] >= '0' && output[end] <= '9') || output[end] == '.')) ++end;
    std::string_view word = output.substr(i, end - i);
    while (!word.empty() && word.back() == '.') word.remove_suffix(1);
    if (word.find('.') != std::string_view::npos) return std::string(word);
    // A number without a dot is skipped whole, so "2024 1.0." gives 1.0, its final dot removed
    // above.
    i = end;
  }
  return {};
}

}  // namespace hook::setup
