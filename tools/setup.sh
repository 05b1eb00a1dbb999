#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build lld pkg-config git
  juce-modules-source juce-tools
  libcurl4-gnutls-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libasound2-dev libgtk-3-dev libwebkit2gtk-4.0-dev
  libjpeg-dev libpng-dev libgif-dev zlib1g-dev libqrencode-dev
  nlohmann-json3-dev rapidjson-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus iproute2 util-linux
  xvfb xauth chromium
  clang libclang-rt-14-dev llvm
  imagemagick libjpeg-turbo-progs libvips-tools fonts-dejavu-core gdb
  python3 openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests run on node 20 with npm, which these machines ship; Debian's own nodejs is
# older and conflicts with it, so it is never installed here.
node_version=$(node -v 2>/dev/null || true)
if ! printf '%s\n' "v20.19.0" "${node_version:-v0}" | sort -V -C || ! npm -v >/dev/null 2>&1; then
  echo "setup: node 20.19 or later with npm is needed (found ${node_version:-none})" >&2
  exit 1
fi
