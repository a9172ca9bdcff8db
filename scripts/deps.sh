#!/usr/bin/env bash
# The Debian packages the project builds against, and the one function that
# installs whichever of them are missing. Sourced by scripts/test and scripts/run.
# Everything here writes to standard error: standard output belongs to the server.

KS_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libopenblas-serial-dev libspeexdsp-dev
  libopus-dev libopusfile-dev libopusenc-dev libogg-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  portaudio19-dev jackd2
  clang libclang-rt-14-dev
  libxml2-utils python3
  util-linux
)

ks_missing_packages() {
  local p missing=()
  for p in "${KS_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

ks_install_deps() {
  local missing
  missing=$(ks_missing_packages)
  [ -z "$missing" ] && return 0
  echo "Installing missing packages: $missing" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing and installing them needs root: $missing" >&2
    return 1
  fi
  if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing; } >&2; then
    echo "Could not install the missing packages: $missing" >&2
    return 1
  fi
  missing=$(ks_missing_packages)
  if [ -n "$missing" ]; then
    echo "Still missing after installing: $missing" >&2
    return 1
  fi
}
