#!/usr/bin/env bash
# The whole test run: set-up, the release build (g++, static) and the
# sanitizer build (clang, ASan + UBSan), every test in both (the real agents,
# label agents, in the release build only, then the drift watch), the cost budget
# of the release adapter, the lint of src/ and tools/, a short bounded run of
# each fuzz target, the JSON tests and the json corpus replay built for arm64
# Linux and run under qemu-aarch64 (the reader's NEON scan), and the macOS
# cross build (both architectures, universal binaries). On a Mac: the native
# release build and its tests (the sanitizer build, the budget, the lint and
# the fuzz runs use Linux tools).
#
# --quick: the inner loop. Brings the release build up to date and runs its
# unit tests (ctest label `unit`) only; no set-up, no other build.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --quick ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release
  ctest --preset release -L '^unit$'
  exit 0
fi

scripts/setup.sh

if [[ $(uname -s) == Darwin ]]; then
  echo "== release (macOS): configure and build"
  cmake --preset release >/dev/null
  cmake --build --preset release
  echo "== release (macOS): tests"
  ctest --preset release
  echo "== all tests passed"
  exit 0
fi

for preset in release sanitize; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: tests"
  if [[ $preset == release ]]; then
    ctest --preset release -LE agents
    # The real agents run once, against this build only: under the sanitizers each adapter
    # spends most of its 250 ms watchdog starting up. The first run installs the pinned agents
    # from npm into ${XDG_CACHE_HOME:-~/.cache}/hook-adapter/agents/ and fails, saying so,
    # when the npm registry cannot be reached.
    echo "== release: the real agents (ctest label agents)"
    ctest --preset release -L agents
    cat build/release/agents-report.md
    # Drift watch: the same scenarios against each agent's newest published version. It only
    # reports (HOOK_AGENTS_DRIFT=0 leaves it out); it never fails the test run.
    if [[ ${HOOK_AGENTS_DRIFT:-1} != 0 ]]; then
      echo "== release: drift watch (the newest published agents; reported, never failed)"
      python3 tests/agents/run_agents.py --build-dir build/release --latest || true
    fi
  else
    ctest --preset "$preset"
  fi
  if [[ $preset == release ]]; then
    echo "== release: cost budget of one delivered run (instructions, allocations, page faults)"
    scripts/budget.sh
    echo "== release: lint (clang-tidy findings, clang-format layout)"
    scripts/lint.sh
  fi
done

echo "== fuzz smoke runs"
scripts/fuzz.sh smoke

echo "== arm64 Linux under qemu-aarch64: the JSON tests (both string scans) and the json corpus replay"
cmake --preset linux-aarch64 >/dev/null
cmake --build --preset linux-aarch64
ctest --preset linux-aarch64

echo "== macOS cross build"
scripts/build-macos.sh

echo "== all tests passed"
