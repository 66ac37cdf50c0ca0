#!/usr/bin/env bash
# Builds varnu_assets on Debian 12, installing the packages it needs when they are missing.
#
#   scripts/build.sh run [game folder] [second installation] [output folder]
#       build the tool and start it
#   scripts/build.sh test
#       build and run every test, then again under AddressSanitizer and UBSan
#   scripts/build.sh build
#       only build (build/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

packages=(cmake g++ make pkg-config libstorm-dev zlib1g-dev nlohmann-json3-dev libstb-dev
          libsdl2-dev libimgui-dev libgtest-dev)

install_missing_packages() {
    local missing=()
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure_and_build <folder> <target|all> [cmake options...]
configure_and_build() {
    local folder=$1 target=$2
    shift 2
    cmake -S "$root" -B "$root/$folder" "$@" >/dev/null
    if [ "$target" = all ]; then
        cmake --build "$root/$folder" --parallel "$jobs"
    else
        cmake --build "$root/$folder" --parallel "$jobs" --target "$target"
    fi
}

run_tests() {
    local folder=$1
    (cd "$root/$folder" && ctest --output-on-failure --parallel "$jobs" --timeout 900)
}

mode=${1:-}
[ $# -gt 0 ] && shift
install_missing_packages
case "$mode" in
    run)
        configure_and_build build varnu_assets
        exec "$root/build/app/varnu_assets" "$@"
        ;;
    test)
        configure_and_build build all
        run_tests build
        # Most faults of the format readers are bounds faults that only a sanitizer sees.
        configure_and_build build-asan all -DVARNU_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVARNU_BUILD_BENCH=OFF
        run_tests build-asan
        ;;
    build)
        configure_and_build build all
        ;;
    *)
        echo "usage: $0 run [game folder] [second installation] [output folder] | test | build" >&2
        exit 2
        ;;
esac
