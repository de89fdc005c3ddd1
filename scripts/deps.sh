#!/bin/sh
# Installs the Debian packages that building and testing need, only those missing.
# Runs as root (CI does); without root it only says what is missing.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config ccache
zlib1g-dev libsqlite3-dev
libgtest-dev libbenchmark-dev libssl-dev libcurl4-openssl-dev python3
clang libclang-rt-14-dev
p7zip-full python3-aiosmtpd
dante-server microsocks tinyproxy
qt6-base-dev qt6-l10n-tools fonts-dejavu-core tigervnc-standalone-server tigervnc-tools xauth x11-utils
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:$missing" >&2
  echo "Run as root: sudo scripts/deps.sh" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
