#!/bin/sh
# Installs the Debian packages of a list (tools/debian-packages.txt unless
# another is given) that are missing.
set -eu
list="${1:-$(dirname "$0")/debian-packages.txt}"
missing=""
for package in $(grep -v '^#' "$list"); do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null; then
  as_root="sudo"
else
  echo "Missing packages:$missing" >&2
  echo "Install them as root (su -c \"apt-get install$missing\"), or install sudo." >&2
  exit 1
fi
echo "Installing:$missing"
# Another install may hold the package manager's lock: wait for it rather than fail.
wait_lock="-o DPkg::Lock::Timeout=600"
$as_root apt-get $wait_lock update
$as_root env DEBIAN_FRONTEND=noninteractive apt-get $wait_lock install -y --no-install-recommends $missing
