#!/usr/bin/env bash
# The macOS build, checked from Linux: cross-compiles with Zig 0.11 (installed
# by scripts/setup.sh) for arm64 and x86_64, warning-free with -Werror, for
# macOS 13.3 and later: the four programs and the fuzz corpus replays for
# both, and the test binary for arm64 only (the code is the same for both
# architectures, and compiling the tests twice would double the time this
# adds); all compiled and linked, but nothing here can run them. Then it
# joins each program into a universal binary in build/macos-universal/ and
# checks every slice: the deployment target is 13.3 and libSystem is the only
# library it loads.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(uname -s) == Darwin ]]; then
  echo "On a Mac, build natively: cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi

started=$SECONDS
for preset in macos-arm64 macos-x86_64; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

universal=build/macos-universal
mkdir -p "$universal"
echo "== universal binaries in $universal"
for program in hook-adapter hook-adapter-check hook-collector hook-adapter-setup; do
  llvm-lipo-14 -create "build/macos-arm64/$program" "build/macos-x86_64/$program" \
    -output "$universal/$program"
  llvm-lipo-14 -info "$universal/$program"
  for arch in arm64 x86_64; do
    libraries=$(llvm-objdump-14 --macho --dylibs-used --arch="$arch" "$universal/$program" |
                sed -n 's/^[[:space:]]*\([^[:space:]].*\) (compatibility version.*/\1/p')
    minimum=$(llvm-objdump-14 --macho --private-headers --arch="$arch" "$universal/$program" |
              awk '$1 == "minos" { print $2; exit }')
    size=$(llvm-lipo-14 "$universal/$program" -thin "$arch" -output /dev/stdout | wc -c)
    echo "  $arch: $size bytes, macOS $minimum or later, loads: $(echo $libraries)"
    if [[ $libraries != /usr/lib/libSystem.B.dylib ]]; then
      echo "$program ($arch) loads more than libSystem" >&2
      exit 1
    fi
    if [[ $minimum != 13.3 ]]; then
      echo "$program ($arch) is built for macOS $minimum, not 13.3" >&2
      exit 1
    fi
  done
  echo "  universal: $(wc -c <"$universal/$program") bytes"
done
echo "== macOS cross build took $((SECONDS - started)) s"
