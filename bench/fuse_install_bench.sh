#!/usr/bin/env bash
# Compares two builds of pack_bench (a baseline and a new one) on installs of many tiny files into
# four file systems, each made on an image file in a temporary folder: ext4 on a loop device,
# exFAT through FUSE (exfat-fuse), NTFS through ntfs-3g and FAT through fusefat, the last three
# keeping neither birth times nor inode generations. In each it runs fresh and replacing installs, the two builds taking
# turns, and prints the new build's median install time over the baseline's, with each build's
# time over unzip's. With strace at hand it then counts the system calls of one replacing install
# on exFAT per build.
#
#   sudo bench/fuse_install_bench.sh BASELINE_PACK_BENCH NEW_PACK_BENCH [rounds, default 6]
#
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

echo "medians of $rounds rounds of $runs runs; new/base is the median of each round's ratio"
printf '%-6s %-8s %6s %10s %10s %9s   %s\n' "fs" "mode" "files" "baseline" "new" "new/base" "over unzip: baseline, new"
for fs in "${filesystems[@]}"; do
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
[[ " ${filesystems[*]} " == *" exfat "* ]] || exit 0
# One replacing install on exFAT per build: the tree is installed once, then again under strace.
echo
echo "system calls of one replacing install of ${files[exfat]} files on exFAT (strace -c -f)"
"${bench[baseline]}" --make-pack tiny "$work/tiny.zip" --files "${files[exfat]}" >/dev/null
for build in baseline new; do
    target=$work/mnt-exfat/calls-$build
    "${bench[$build]}" --install-once "$work/tiny.zip" "$target" >/dev/null
    strace -c -f -o "$work/$build.calls" "${bench[$build]}" --install-once "$work/tiny.zip" "$target" >/dev/null
    rm -rf "$target"
done
# strace -c: the count is the fourth column and the call the last (the errors column may be empty).
count() { awk -v c="$2" '$NF == c { n = $4 } END { print n + 0 }' "$work/$1.calls"; }
printf '%-12s %10s %10s\n' "call" "baseline" "new"
for call in ioctl openat statx newfstatat linkat renameat2 renameat unlinkat close fsync syncfs total; do
    printf '%-12s %10s %10s\n' "$call" "$(count baseline "$call")" "$(count new "$call")"
done
