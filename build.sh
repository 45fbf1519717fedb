#!/usr/bin/env bash
# Set-up, build and run on Debian 12.
#   ./build.sh run     install what is missing, build, start Duskhaven
#   ./build.sh test    install what is missing, build, run every test suite
#   ./build.sh asan    build with AddressSanitizer (leak checks on) and UndefinedBehaviorSanitizer, run the
#                      unit and integration suites
#   ./build.sh release compile the whole tree as a Release build with warnings as errors (no test run)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libboost1.81-dev libssl-dev libbrotli-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libwebkit2gtk-4.1-dev libgtk-3-dev libnotify-dev
  libx11-dev ca-certificates python3)
TEST_PACKAGES=(openssl socat xvfb xauth dbus dbus-x11 xdotool trayer openbox
  notification-daemon imagemagick x11-utils python3-dbusmock python3-gi libglib2.0-bin weston chromium)

install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUSKHAVEN_WERROR=ON "$@"
  cmake --build "$dir" -j "$(nproc)"
}

case "${1:-}" in
  run)
    install_missing "${BUILD_PACKAGES[@]}"
    configure_and_build build -DDUSKHAVEN_WERROR=OFF -DDUSKHAVEN_BUILD_TESTS=OFF -DDUSKHAVEN_BUILD_BENCH=OFF
    exec build/src/shell/duskhaven
    ;;
  test)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    # Node.js from any source will do for the browser tests; Debian's only when there is none.
    command -v npm >/dev/null || install_missing nodejs npm
    configure_and_build build -DDUSKHAVEN_BUILD_TESTS=ON -DDUSKHAVEN_BUILD_BENCH=ON
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
  asan)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -L 'unit|integration'
    ;;
  release)
    # The optimiser's warnings, as a packager's Release build would meet them.
    install_missing "${BUILD_PACKAGES[@]}"
    configure_and_build build-release -DCMAKE_BUILD_TYPE=Release -DDUSKHAVEN_BUILD_TESTS=ON -DDUSKHAVEN_BUILD_BENCH=ON
    ;;
  *)
    echo "usage: $0 run|test|asan|release" >&2
    exit 2
    ;;
esac
