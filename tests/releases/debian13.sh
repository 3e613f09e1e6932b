#!/bin/bash
# `make test-debian13`: the README's `make test` on a clean Debian 13, then the
# package built here installed there with apt and started under Xvfb.
#
#   tests/releases/debian13.sh BUILD_FOLDER
#
# The package is the one of `make package` in BUILD_FOLDER.
#
# Needs root (debootstrap, chroot, mounts). The minimal Debian 13 root that
# debootstrap makes is kept in BUILD_FOLDER/debian13/base, and the packages
# apt downloads in BUILD_FOLDER/debian13/apt-archives; every stage runs in a
# fresh overlay on that root, so each run starts from a clean system. The
# test runs on a clean clone of this repository's HEAD: commit what you want
# checked. Logs and the screenshots are left in BUILD_FOLDER/debian13/.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_FOLDER" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "$0 needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi
# Every mount below is made in a mount namespace of this script's own, so
# none can outlive it, whatever happens; the trap unmounts them in order too.
if [ -z "${KORIV_DEBIAN13_NAMESPACE:-}" ]; then
  exec env KORIV_DEBIAN13_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "$1")/debian13
packages=("$(realpath -m "$1")"/koriv-voip_*.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -e "${packages[0]}" ]; then
  echo "no one package in $1 (make package)" >&2
  exit 1
fi
package=${packages[0]}
mirror=${DEBIAN13_MIRROR:-http://deb.debian.org/debian}
jobs=${JOBS:-$(nproc)}
base=$work/base
archives=$work/apt-archives
stage=$work/stage
mkdir -p "$work" "$archives"

mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount --recursive --lazy "${mounts[i]}" 2>/dev/null || true
  done
  mounts=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { printf '\n== %s (%s)\n' "$*" "$(date -u +%H:%M:%S)"; }

# The root, made once: debootstrap's minimal variant and Debian 13's sources.
if [ ! -e "$base/.complete" ]; then
  step "debootstrap --variant=minbase trixie"
  rm -rf --one-file-system "$base" "$base.partial"
  debootstrap --variant=minbase trixie "$base.partial" "$mirror"
  cat >"$base.partial/etc/apt/sources.list" <<EOF
deb $mirror trixie main
deb $mirror trixie-updates main
deb ${DEBIAN13_SECURITY_MIRROR:-http://deb.debian.org/debian-security} trixie-security main
EOF
  rm -f "$base.partial"/var/cache/apt/archives/*.deb
  touch "$base.partial/.complete"
  mv "$base.partial" "$base"
fi

# A fresh copy of the root (an overlay on it) with the system's file systems,
# the kept package downloads and this machine's name servers.
fresh_root() {
  cleanup
  # Never into a mount: the root's /dev is the machine's.
  if mountpoint -q "$stage/root" 2>/dev/null; then
    echo "$stage/root is still mounted" >&2
    exit 1
  fi
  rm -rf --one-file-system "$stage"
  mkdir -p "$stage/upper" "$stage/work" "$stage/root"
  mount -t overlay overlay -o "lowerdir=$base,upperdir=$stage/upper,workdir=$stage/work" "$stage/root"
  mounts+=("$stage/root")
  root=$stage/root
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# A command in the root, in a network namespace of its own with only loopback
# (so that its displays and ports meet no other program's on this machine) and
# a process namespace of its own (so that nothing it starts outlives it). The
# root becomes the root of its mount namespace (pivot_root), not a chroot: the
# kernel lets no chrooted process make a user namespace, which the tests do.
offline() {
  unshare --net --pid --fork --kill-child --mount-proc="$root/proc" sh -c '
    ip link set lo up
    cd "$0" && pivot_root . mnt && exec chroot . sh -c "umount --lazy /mnt && exec \"\$@\"" sh "$@"
  ' "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb "$@"
}
online() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

# The README's commands: the package list installed by its own script, then
# `make test` (warnings as errors, GCC and clang of Debian 13); then the
# package of that build.
step "make test on Debian 13, from a clean clone of $(git -C "$source_dir" rev-parse --short HEAD)"
fresh_root
git clone --quiet --no-hardlinks "$source_dir" "$root/root/koriv"
git -C "$root/root/koriv" checkout --quiet --detach "$(git -C "$source_dir" rev-parse HEAD)"
online sh -c 'cd /root/koriv && tools/install-deps.sh' >"$work/install-deps.log" 2>&1 ||
  { tail -n 30 "$work/install-deps.log"; echo "FAILED: tools/install-deps.sh (see $work/install-deps.log)"; exit 1; }
echo "tools/install-deps.sh: $(grep -c '^Setting up' "$work/install-deps.log") packages set up"
# A failing test does not stop the check: the packages are checked all the same.
failed=""
rm -f "$work/koriv-voip-debian13.deb"
if offline sh -c "cd /root/koriv && make test JOBS=$jobs" >"$work/make-test.log" 2>&1; then
  grep -E 'tests passed|Total Test time' "$work/make-test.log"
else
  grep -E '(Failed|\*\*\*|error:|tests passed)' "$work/make-test.log" | grep -v ' Passed ' | tail -n 40
  echo "FAILED: make test on Debian 13 (see $work/make-test.log)"
  failed="make test"
fi
if offline sh -c "cd /root/koriv && make package JOBS=$jobs" >"$work/make-package.log" 2>&1; then
  cp "$root"/root/koriv/build/koriv-voip_*.deb "$work/koriv-voip-debian13.deb"
else
  tail -n 20 "$work/make-package.log"
  echo "FAILED: make package on Debian 13 (see $work/make-package.log)"
  failed="$failed, make package"
fi

# A package on a clean root: installed with apt, its window seen under Xvfb.
check_package() {
  local deb=$1 name=$2
  step "apt install $(basename "$deb") ($name) on a clean Debian 13"
  fresh_root
  cp "$deb" "$root/root/koriv-voip.deb"
  online sh -c 'apt-get update -qq && apt-get install -y --no-install-recommends /root/koriv-voip.deb xvfb x11-utils x11-apps' \
    >"$work/install-$name.log" 2>&1 ||
    { tail -n 30 "$work/install-$name.log"; echo "FAILED: the package does not install (see $work/install-$name.log)"; return 1; }
  grep -E 'newly installed' "$work/install-$name.log" || true
  local class
  class=$(sed -n 's/^StartupWMClass=//p' "$root"/usr/share/applications/*.desktop)
  offline sh -c '
    Xvfb :7 -screen 0 1280x800x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
    export DISPLAY=:7
    for i in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
    koriv-voip >/tmp/program.log 2>&1 &
    program=$!
    # The first viewable window of the launcher'"'"'s class.
    window=""
    for i in $(seq 300); do
      for id in $(xwininfo -root -tree | grep -F "\"$0\")" | awk "{print \$1}"); do
        xwininfo -id "$id" | grep -q IsViewable && window=$(xwininfo -root -tree | grep -F "$id ") && break
      done
      [ -n "$window" ] && break
      kill -0 $program 2>/dev/null || { cat /tmp/program.log; echo "the program ended"; exit 1; }
      sleep 0.1
    done
    [ -n "$window" ] || { cat /tmp/program.log; echo "no window of class $0"; exit 1; }
    echo "window:$window"
    # Time to draw the page (the shipped build cannot reach its service here,
    # so it shows its error page at once).
    sleep 3
    kill -0 $program || { cat /tmp/program.log; echo "the program ended"; exit 1; }
    xwd -root -silent >/tmp/screen.xwd
    kill $program; wait $program || true
  ' "$class" | tee "$work/run-$name.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "FAILED: the program's window did not show"; return 1; }
  # The screenshot must show more than one colour: the window drew.
  convert "xwd:$root/tmp/screen.xwd" "$work/screenshot-$name.png"
  local colours
  colours=$(convert "$work/screenshot-$name.png" -format '%k' info:)
  echo "screenshot: $work/screenshot-$name.png ($colours colours)"
  [ "$colours" -gt 2 ] || { echo "FAILED: the window drew nothing"; return 1; }
}

check_package "$package" debian12 || failed="$failed, the package built here"
if [ -e "$work/koriv-voip-debian13.deb" ]; then
  check_package "$work/koriv-voip-debian13.deb" debian13 || failed="$failed, the package built on Debian 13"
fi
if [ -n "$failed" ]; then
  step "Debian 13: FAILED: ${failed#, }"
  exit 1
fi
step "Debian 13: make test passed; both packages install and show their window"
