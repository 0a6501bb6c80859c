// spawn_rounds: whole-process timing of a few programs, in alternating rounds.
//
//   spawn_rounds --rounds 200 --input payload.json
//       -- noop build/release/bench/noop
//       -- adapter build/release/hook-adapter --agent ...
//       -- python /usr/bin/python3 bench/minimal_hook.py ...
//
// (one command line, shown here on several lines).
//
// Each group after a "--" is a label and a command line. One round starts
// every command once, one after the other (the first one of a round turns
// from round to round, so no program always follows the same neighbour), each
// with the input file as its standard input and /dev/null as its output. The
// time of one run is from just before posix_spawn to the return of waitpid.
//
// On a shared, noisy machine the absolute times drift; the ratio of two
// programs taken within one round does not drift much, so the figure to read
// is the median, over the rounds, of each program's time divided by the time
// of the first group (the baseline) in the same round. The processor time of
// each run (user + system, from wait4) is reported beside the wall-clock time:
// on a loaded machine a run spends much of its wall-clock time waiting for a
// processor, and its processor time shows what the run itself costs.
//
// "--pair A/B" adds the median over the rounds of A's time divided by B's
// (say, python/adapter). Prints one line per group and per pair, and exits 1
// when any run did not exit with 0.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Group {
  std::string label;
  std::vector<char*> argv;  // null-terminated
  std::vector<double> milliseconds;
  std::vector<double> ratios;  // to the baseline of the same round
  std::vector<double> cpu_milliseconds;
  std::vector<double> cpu_ratios;
  int failures = 0;
};

struct Pair {
  std::string numerator;
  std::string denominator;
  std::vector<double> ratios;
  std::vector<double> cpu_ratios;
};

struct Options {
  int rounds = 200;
  const char* input = "/dev/null";
  std::vector<Group> groups;
  std::vector<Pair> pairs;
};

double now_milliseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct RunTimes {
  double wall = -1;  // ms; negative when the run failed
  double cpu = -1;   // ms of user + system time
};

double milliseconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Runs one command with `input` as its standard input; its times, or
// negative ones when it could not be started or did not exit with 0.
RunTimes time_one_run(const Group& group, const char* input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const double start = now_milliseconds();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, group.argv[0], &actions, nullptr, group.argv.data(), environ);
  int status = 0;
  rusage usage{};
  if (spawned == 0) {
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
  }
  const double elapsed = now_milliseconds() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {elapsed, milliseconds_of(usage.ru_utime) + milliseconds_of(usage.ru_stime)};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 != 0) return *middle;
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

bool parse_options(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--rounds") {
      const auto end = value + std::strlen(value);
      if (std::from_chars(value, end, options.rounds).ptr != end || options.rounds < 1) return false;
    } else if (name == "--input") {
      options.input = value;
    } else if (name == "--pair") {
      const char* slash = std::strchr(value, '/');
      if (slash == nullptr) return false;
      options.pairs.push_back(Pair{std::string(value, slash), std::string(slash + 1), {}, {}});
    } else {
      return false;
    }
  }
  while (i < argc) {  // at a "--"
    ++i;
    Group group;
    if (i + 1 >= argc) return false;
    group.label = argv[i++];
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) group.argv.push_back(argv[i]);
    group.argv.push_back(nullptr);
    options.groups.push_back(std::move(group));
  }
  return !options.groups.empty();
}

std::ptrdiff_t find_group(const std::vector<Group>& groups, const std::string& label) {
  for (std::size_t index = 0; index < groups.size(); ++index) {
    if (groups[index].label == label) return static_cast<std::ptrdiff_t>(index);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs(
        "usage: spawn_rounds [--rounds N] [--input FILE] [--pair A/B]... "
        "-- LABEL COMMAND... [-- LABEL COMMAND...]...\n",
        stderr);
    return 2;
  }
  auto& groups = options.groups;
  std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> pair_indices;
  for (const Pair& pair : options.pairs) {
    pair_indices.emplace_back(find_group(groups, pair.numerator), find_group(groups, pair.denominator));
    if (pair_indices.back().first < 0 || pair_indices.back().second < 0) {
      std::fprintf(stderr, "spawn_rounds: --pair %s/%s names an unknown label\n", pair.numerator.c_str(),
                   pair.denominator.c_str());
      return 2;
    }
  }
  const std::size_t count = groups.size();
  std::vector<RunTimes> round_times(count);
  for (int round = 0; round < options.rounds; ++round) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t index = (static_cast<std::size_t>(round) + k) % count;
      round_times[index] = time_one_run(groups[index], options.input);
    }
    for (std::size_t index = 0; index < count; ++index) {
      Group& group = groups[index];
      const RunTimes& times = round_times[index];
      if (times.wall < 0) {
        ++group.failures;
        continue;
      }
      group.milliseconds.push_back(times.wall);
      group.cpu_milliseconds.push_back(times.cpu);
      if (round_times[0].wall > 0) group.ratios.push_back(times.wall / round_times[0].wall);
      if (round_times[0].cpu > 0) group.cpu_ratios.push_back(times.cpu / round_times[0].cpu);
    }
    for (std::size_t p = 0; p < pair_indices.size(); ++p) {
      const RunTimes& numerator = round_times[static_cast<std::size_t>(pair_indices[p].first)];
      const RunTimes& denominator = round_times[static_cast<std::size_t>(pair_indices[p].second)];
      if (numerator.wall > 0 && denominator.wall > 0)
        options.pairs[p].ratios.push_back(numerator.wall / denominator.wall);
      if (numerator.cpu > 0 && denominator.cpu > 0) {
        options.pairs[p].cpu_ratios.push_back(numerator.cpu / denominator.cpu);
      }
    }
  }

  std::printf("%d rounds, input %s; ratios are medians of per-round ratios to '%s'\n", options.rounds,
              options.input, groups[0].label.c_str());
  bool all_ok = true;
  for (const Group& group : groups) {
    std::printf(
        "%-10s wall: median %8.3f ms (p10 %8.3f, p90 %8.3f) ratio %6.2f | "
        "cpu: median %7.3f ms ratio %6.2f | failed runs %d\n",
        group.label.c_str(), median(group.milliseconds), quantile(group.milliseconds, 0.1),
        quantile(group.milliseconds, 0.9), median(group.ratios), median(group.cpu_milliseconds),
        median(group.cpu_ratios), group.failures);
    all_ok = all_ok && group.failures == 0;
  }
  for (const Pair& pair : options.pairs) {
    std::printf("%s/%s: median of per-round ratios, wall %6.2f, cpu %6.2f\n", pair.numerator.c_str(),
                pair.denominator.c_str(), median(pair.ratios), median(pair.cpu_ratios));
  }
  return all_ok ? 0 : 1;
}
