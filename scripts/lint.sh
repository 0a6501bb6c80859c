#!/usr/bin/env bash
# Style enforced by tools, not by review (part of scripts/test.sh):
#  - clang-tidy-14 with .clang-tidy on every source of src/ and tools/ (unit
#    tests aside), using build/release/compile_commands.json: any finding fails;
#  - clang-format-14 with .clang-format on every C and C++ file of src/,
#    tools/, tests/, bench/ and fuzz/, headers included: any difference fails
#    (HOOK_CHECK_FORMAT=0 in the environment skips it while a change is in
#    progress).
#
#   scripts/lint.sh              (after configuring the release preset)
#   scripts/lint.sh FILE...      only these files
set -euo pipefail
cd "$(dirname "$0")/.."

CHECK_FORMAT=${HOOK_CHECK_FORMAT:-1}
BUILD=build/release

if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cc' 'src/*.h' 'tools/*.cc' 'tools/*.h' 'tests/*.cc' 'tests/*.h' \
                                    'bench/*.cc' 'bench/*.h' 'bench/*.c' 'fuzz/*.cc' 'fuzz/*.h')
fi

failed=0
if ((CHECK_FORMAT)); then
  echo "== clang-format: ${#files[@]} files"
  clang-format-14 --dry-run --Werror "${files[@]}" || failed=1
else
  echo "== clang-format: skipped (HOOK_CHECK_FORMAT=0)"
fi

if [[ ! -f $BUILD/compile_commands.json ]]; then
  echo "lint: $BUILD/compile_commands.json is missing: configure the release preset first" >&2
  exit 1
fi
# Only translation units; headers are checked through them (.clang-tidy's
# HeaderFilterRegex). The macOS platform file compiles only on a Mac.
units=()
for file in "${files[@]}"; do
  [[ $file == src/*.cc || $file == tools/*.cc ]] || continue
  [[ $file != *_test.cc && $file != *platform_macos.cc ]] && units+=("$file")
done
echo "== clang-tidy: ${#units[@]} translation units"
printf '%s\0' "${units[@]}" |
  xargs -0 -n 4 -P 2 clang-tidy-14 --quiet -p "$BUILD" 2>/dev/null || failed=1

if ((failed)); then
  echo "lint failed" >&2
  exit 1
fi
echo "lint passed"
