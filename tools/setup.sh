#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing when all are there.
set -euo pipefail

PACKAGES=(
  cmake g++ make ccache pkg-config python3 libgtest-dev
  qt6-base-dev qt6-svg-dev libgl-dev
  libpugixml-dev zlib1g-dev libicu-dev libxxhash-dev xxhash libutf8proc-dev
  fonts-dejavu-core
  shared-mime-info xdg-utils libglib2.0-bin
  libxcb1-dev xvfb xauth
  clang libclang-rt-14-dev
  xorriso fuseiso
  help2man
  dpkg-dev file desktop-file-utils appstream man-db
  udftools udfclient python3-pycdlib libarchive-tools
  sshfs openssh-server openssh-client fuse3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  # A new machine may still be running its own package job: wait for it rather than fail.
  APT_WAIT=(-o DPkg::Lock::Timeout=600)
  # apt and dpkg hold their locks with fcntl, which lslocks lists (flock would not see them).
  if lslocks -n -o PATH 2>/dev/null |
    grep -qxE '/var/lib/dpkg/lock(-frontend)?|/var/lib/apt/lists/lock'; then
    echo "Waiting for the package manager (another apt-get or dpkg holds its lock)..."
  fi
  "${SUDO[@]}" apt-get "${APT_WAIT[@]}" update -qq
  "${SUDO[@]}" apt-get "${APT_WAIT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
