#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when run as root;
# otherwise prints the one apt-get line that would. Quiet when nothing is missing.
# On a system without dpkg it cannot tell what is there: it names the packages to
# install (or their equivalents) and lets the build go on.
set -euo pipefail
if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "Not a Debian system (no dpkg-query): cannot check for the Debian packages this needs."
  echo "Install these, or what your system calls them, if the build or a test stops for want of one:"
  echo "  $*"
  exit 0
fi
missing=()
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq -o DPkg::Lock::Timeout=300
  apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Run:"
  echo "  sudo apt-get install ${missing[*]}"
  exit 1
fi
