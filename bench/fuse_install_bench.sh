#!/usr/bin/env bash
# Compares two builds of pack_bench (a baseline and a new one) on installs of many tiny files into
# four file systems, each made on an image file in a temporary folder: ext4 on a loop device,
# exFAT through FUSE (exfat-fuse), NTFS through ntfs-3g and FAT through fusefat, the last three
# keeping neither birth times nor inode generations. In each it runs fresh and replacing installs, the two builds taking
# turns, and prints the new build's median install time over the baseline's, with each build's
# time over unzip's. With strace at hand it then counts the system calls of one fresh and one
# replacing install per build on each file system, and prints the new build's over the
# baseline's: through FUSE nearly every one is a trip to the drive's program.
#
#   sudo bench/fuse_install_bench.sh BASELINE_PACK_BENCH NEW_PACK_BENCH [rounds, default 6]
#
# Rounds 0 times nothing, and only counts the system calls.
# Needs root, e2fsprogs, exfatprogs, exfat-fuse, ntfs-3g, dosfstools and fusefat. Settings through
# the environment: FILESYSTEMS (default "ext4 exfat ntfs fat"), RUNS (runs per pack_bench call,
# default 2), the tiny files per pack on each file system, sized so one install takes a few
# seconds: FILES_EXT4 (30000), FILES_EXFAT and FILES_NTFS (3000), FILES_FAT (300: through
# fusefat one install of 3000 takes minutes), and
# IMAGES (default /var/tmp, on the local disk), the folder that holds the images: /dev/shm takes
# the disk's other work out of the figures, and with it what syncing costs on a real disk; and
# NICE (default -15), the priority that the script, pack_bench and the FUSE daemons run at, so
# that builds on a busy machine weigh less on the figures. It cannot keep other work off the disk:
# run it once with the same build twice to see how far apart two equal builds come out.
# The mounts and images are removed on exit, whatever ends the script.
# Both builds must know pack_bench's --in, --files, --tree, --replace, --make-pack and
# --install-once: the script passes them to the baseline too.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 BASELINE_PACK_BENCH NEW_PACK_BENCH [rounds]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "$0: mounting needs root" >&2; exit 2; }
declare -A bench=([baseline]=$(realpath "$1") [new]=$(realpath "$2"))
rounds=${3:-6}
renice -n "${NICE:--15}" -p $$ >/dev/null
runs=${RUNS:-2}
declare -A files=([ext4]=${FILES_EXT4:-30000} [exfat]=${FILES_EXFAT:-3000} [ntfs]=${FILES_NTFS:-3000}
                 [fat]=${FILES_FAT:-300})
read -r -a filesystems <<<"${FILESYSTEMS:-ext4 exfat ntfs fat}"

work=$(mktemp -d "${IMAGES:-/var/tmp}/varnu-fuse-bench-XXXXXX")
exfat_loop=""
cleanup() {
    for fs in "${filesystems[@]}"; do
        if mountpoint -q "$work/mnt-$fs"; then umount "$work/mnt-$fs" || umount -l "$work/mnt-$fs"; fi
    done
    if [ -n "$exfat_loop" ]; then losetup -d "$exfat_loop"; fi
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# An image of 2 GiB (sparse) per file system, mounted at $work/mnt-NAME.
mount_image() {
    local fs=$1 image=$work/$1.img mnt=$work/mnt-$1
    truncate -s 2G "$image"
    mkdir "$mnt"
    case $fs in
        ext4) mkfs.ext4 -q -F "$image" && mount -o loop "$image" "$mnt" ;;
        # exfat-fuse, run as root, takes only a block device; 4 KiB clusters keep tiny files small.
        exfat) mkfs.exfat -c 4K "$image" >/dev/null && exfat_loop=$(losetup -f --show "$image") &&
               mount.exfat-fuse "$exfat_loop" "$mnt" >/dev/null ;;
        ntfs) mkntfs -q -F -f "$image" >/dev/null 2>&1 && ntfs-3g "$image" "$mnt" ;;
        fat) mkfs.vfat -F 32 "$image" >/dev/null && fusefat -o rw+ "$image" "$mnt" ;;
    esac
}

# One pack_bench call of a build; appends "install-seconds unzip-seconds" to $work/FS-MODE-BUILD.
measure() {
    local build=$1 fs=$2 mode=$3 out
    local args=(--install "$runs" --in "$work/mnt-$fs" --files "${files[$fs]}" --tree tiny)
    if [ "$mode" = replace ]; then args+=(--replace); fi
    out=$("${bench[$build]}" "${args[@]}") || { echo "$out" >&2; echo "$build failed on $fs ($mode)" >&2; exit 1; }
    awk '$1 == "installPack" && $3 == "s" { i = $2 } $1 == "unzip" && $5 == "s" { u = $4 } END { print i, u }' <<<"$out" \
        >>"$work/$fs-$mode-$build"
}

# The median of the first column of the file $1, or with "ratio" of the first over the second.
median() {
    awk -v ratio="${2:-}" '{ print (ratio == "" ? $1 : $1 / $2) }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for fs in "${filesystems[@]}"; do mount_image "$fs"; done

timed=()
if ((rounds > 0)); then
    timed=("${filesystems[@]}")
    echo "medians of $rounds rounds of $runs runs; new/base is the median of each round's ratio"
    printf '%-6s %-8s %6s %10s %10s %9s   %s\n' "fs" "mode" "files" "baseline" "new" "new/base" \
        "over unzip: baseline, new"
fi
for fs in "${timed[@]}"; do
    for mode in fresh replace; do
        # The builds take turns, each going first every other round, so that a machine getting
        # busier or quieter weighs on both alike.
        for ((round = 0; round < rounds; ++round)); do
            if ((round % 2 == 0)); then order=(baseline new); else order=(new baseline); fi
            for build in "${order[@]}"; do measure "$build" "$fs" "$mode"; done
        done
        paste "$work/$fs-$mode-new" "$work/$fs-$mode-baseline" | awk '{ print $1, $3 }' >"$work/$fs-$mode-ratio"
        printf '%-6s %-8s %6s %8.2f s %8.2f s %9.3f   %.2f, %.2f\n' "$fs" "$mode" "${files[$fs]}" \
            "$(median "$work/$fs-$mode-baseline")" "$(median "$work/$fs-$mode-new")" \
            "$(median "$work/$fs-$mode-ratio" ratio)" \
            "$(median "$work/$fs-$mode-baseline" ratio)" "$(median "$work/$fs-$mode-new" ratio)"
    done
done

command -v strace >/dev/null || exit 0
# One install of the tree into a new folder and one that replaces it, per build and file system.
# Counts drift by up to a hundred between equal runs: the background syncer wakes on a clock, and
# threads that meet at a lock ask the system to wait.
echo
echo "system calls of one install (strace -f -c): fresh, then replacing each file"
printf '%-6s %-8s %6s %10s %10s %9s   %s\n' "fs" "mode" "files" "baseline" "new" "new/base" "getdents64: baseline, new"
# strace -c: the count is the fourth column and the call the last (the errors column may be empty).
count() { awk -v c="$2" '$NF == c { n = $4 } END { print n + 0 }' "$work/$1.calls"; }
for fs in "${filesystems[@]}"; do
    "${bench[baseline]}" --make-pack tiny "$work/tiny-$fs.zip" --files "${files[$fs]}" >/dev/null
    for build in baseline new; do
        target=$work/mnt-$fs/calls-$build
        for mode in fresh replace; do
            strace -c -f -o "$work/$fs-$mode-$build.calls" "${bench[$build]}" --install-once "$work/tiny-$fs.zip" \
                "$target" >/dev/null
        done
        rm -rf "$target"
    done
    for mode in fresh replace; do
        base=$(count "$fs-$mode-baseline" total) new=$(count "$fs-$mode-new" total)
        printf '%-6s %-8s %6s %10s %10s %9.3f   %s, %s\n' "$fs" "$mode" "${files[$fs]}" "$base" "$new" \
            "$(awk -v n="$new" -v b="$base" 'BEGIN { print (b > 0 ? n / b : 0) }')" \
            "$(count "$fs-$mode-baseline" getdents64)" "$(count "$fs-$mode-new" getdents64)"
    done
done
[[ " ${filesystems[*]} " == *" exfat "* ]] || exit 0
echo
echo "by call, on exFAT"
printf '%-12s %10s %10s %10s %10s\n' "call" "fresh base" "fresh new" "repl. base" "repl. new"
for call in getdents64 openat close statx newfstatat fcntl lseek linkat renameat2 renameat unlinkat fsync syncfs \
    futex total; do
    printf '%-12s %10s %10s %10s %10s\n' "$call" \
        "$(count exfat-fresh-baseline "$call")" "$(count exfat-fresh-new "$call")" \
        "$(count exfat-replace-baseline "$call")" "$(count exfat-replace-new "$call")"
done
