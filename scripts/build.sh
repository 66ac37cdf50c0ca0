#!/usr/bin/env bash
# Builds varnu_assets on Debian 12, installing the packages it needs when they are missing.
#
#   scripts/build.sh run [game folder] [second installation] [output folder]
#       build the tool and start it
#   scripts/build.sh test
#       build and run every test, then again under AddressSanitizer and UBSan, then fuzz every
#       reader of outside files briefly
#   scripts/build.sh fuzz [seconds per target, default 60]
#       only the fuzzing (needs the tests' build for its seeds)
#   scripts/build.sh build
#       only build (build/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

packages=(cmake g++ make pkg-config libstorm-dev libbz2-dev zlib1g-dev libdeflate-dev nlohmann-json3-dev libstb-dev
          libsdl2-dev libimgui-dev libgtest-dev clang-14 libclang-rt-14-dev
          python3 zip unzip libarchive-tools p7zip-full fonts-dejavu-core
          e2fsprogs exfatprogs exfat-fuse ntfs-3g fusefat dosfstools)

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

# The tests of the code that shares state between threads, under ThreadSanitizer: the build job
# (its stage list, log and flags read by the window while the job thread writes them), the
# App's pack worker (its status line and busy flags, likewise), the pack saver's compressing
# threads (the pieces they hand to the thread that writes the pack) and the pack installer's
# staging and moving threads (the moves they stage, the first failure, the progress, the syncer's
# first error, the file systems learnt to keep no inode generation or to renumber their files),
# with the installs that meet another install or a save on another thread, and the reports of
# the moves that many threads make at once.
run_thread_tests() {
    configure_and_build build-tsan assets_tests -DVARNU_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DVARNU_BUILD_BENCH=OFF
    cmake --build "$root/build-tsan" --parallel "$jobs" --target app_tests
    (cd "$root/build-tsan" && ctest --output-on-failure --parallel "$jobs" --timeout 900 \
        -R 'Job|MakeStageRows|^App\.|^PackWorker\.|^PackSaver\.|^ParallelDeflate\.|^PackInstaller\.|^MovesReporter\.|^InstallNeighbours\.|^FileIdentity\.|^InstallOnAnExfatDriveThroughFuse\.|^InstallOnAnNtfsDriveThroughFuse\.')
}

# Fuzzes one target for a fixed time from the builders' seeds, the kept regression inputs and the
# real game files; its output goes to <work>/<name>.log and its exit status to <work>/<name>.status.
fuzz_one_target() {
    local name=$1 realdir=$2 seconds=$3 work=$4
    local corpus="$work/corpus-$name" inputs=("$work/seeds/$name")
    mkdir -p "$corpus"
    [ -d "$root/tests/fuzz/regressions/$name" ] && inputs+=("$root/tests/fuzz/regressions/$name")
    [ "$realdir" != "-" ] && [ -d "$root/../shared/realdata/$realdir" ] && inputs+=("$root/../shared/realdata/$realdir")
    local status=0
    # A small quarantine keeps the sanitizer's own memory from reaching the ceiling.
    (cd "$work" && ASAN_OPTIONS=quarantine_size_mb=32 VARNU_LOG_LEVEL=debug VARNU_LOG_STDOUT=0 VARNU_CONFIG_ROOT=/proc/varnu-no-log \
        "$root/build-fuzz/tests/fuzz/${name}_fuzz" "$corpus" "${inputs[@]}" \
        -max_total_time="$seconds" -rss_limit_mb=512 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/findings/$name-" </dev/null >"$work/$name.log" 2>&1) || status=$?
    echo "$status" >"$work/$name.status"
}

# Runs every libFuzzer target for a fixed time, as many side by side as there are cores (each
# fuzzer is one process on one core). A finding fails the run and leaves the input in
# build-fuzz/run/findings.
fuzz_all_targets() {
    local seconds=$1
    configure_and_build build-fuzz fuzz_targets -DVARNU_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    local work="$root/build-fuzz/run"
    rm -rf "$work" && mkdir -p "$work/findings"
    cmake --build "$root/build" --parallel "$jobs" --target fuzz_seeds >/dev/null
    "$root/build/tests/fuzz/fuzz_seeds" "$work/seeds"
    # The readers log at every level (so their messages are built), but nothing is written:
    # "logs" is a file here and the one fallback folder cannot be created.
    touch "$work/logs"
    local names=() running=0
    while read -r name library realdir; do
        names+=("$name")
        fuzz_one_target "$name" "$realdir" "$seconds" "$work" &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait -n || true
            running=$((running - 1))
        fi
    done < <(grep -E '^[a-z]' "$root/tests/fuzz/targets.txt")
    wait
    echo "== fuzzed ${#names[@]} targets for ${seconds}s each, $jobs at a time"
    local failed=0
    for name in "${names[@]}"; do
        local status units
        status=$(cat "$work/$name.status" 2>/dev/null || echo "no status")
        units=$(grep -E '^stat::number_of_executed_units' "$work/$name.log" | awk '{print $2}')
        if [ "$status" = 0 ]; then
            echo "fuzz $name: ok, ${units:-0} inputs"
        else
            grep -v '^#' "$work/$name.log" | tail -n 60 >&2
            echo "fuzz $name: FAILED (status $status); inputs in $work/findings" >&2
            failed=1
        fi
    done
    return "$failed"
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
        run_thread_tests
        fuzz_all_targets "${VARNU_FUZZ_SECONDS:-60}"
        ;;
    fuzz)
        configure_and_build build all
        fuzz_all_targets "${1:-60}"
        ;;
    build)
        configure_and_build build all
        ;;
    *)
        echo "usage: $0 run [game folder] [second installation] [output folder] | test | fuzz [seconds] | build" >&2
        exit 2
        ;;
esac
