#!/usr/bin/env bash
# Installs everything the build, the application and the test suite need on Debian 12.
# Idempotent: prints nothing and installs nothing when all is already there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential clang libclang-rt-14-dev cmake ninja-build ccache pkg-config git curl ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-httpserver-dev qt6-multimedia-dev
  qt6-qpa-plugins libqt6svg6 qcoro-qt6-dev
  libssl-dev openssl libsqlite3-dev sqlite3 nlohmann-json3-dev libfontconfig-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libqrencode-dev libzxing-dev libbenchmark-dev
  wireguard-tools wireguard-go iproute2 iputils-ping procps
  xvfb xauth x11-apps x11-utils xdotool trayer dbus dbus-x11 gnome-keyring imagemagick
  nginx g++-mingw-w64-x86-64
)
# npm may come from elsewhere (a newer Node.js); take Debian's only where none is on the path.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq >/dev/null
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Fonts: the OFL TTF files of the two families the UI uses, from their npm packages.
fonts="$here/assets/fonts"
need_fonts=0
for f in Montserrat_300Light Montserrat_400Regular Montserrat_500Medium Montserrat_600SemiBold Montserrat_700Bold RobotoMono_400Regular RobotoMono_500Medium; do
  [ -s "$fonts/$f.ttf" ] || need_fonts=1
done
if ((need_fonts)); then
  echo "setup: fetching fonts"
  mkdir -p "$fonts"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm init -y >/dev/null 2>&1 &&
     npm install --silent --no-audit --no-fund @expo-google-fonts/montserrat @expo-google-fonts/roboto-mono >/dev/null)
  find "$work/node_modules/@expo-google-fonts" -name '*.ttf' \
    \( -name 'Montserrat_[3-7]00*.ttf' -o -name 'RobotoMono_[45]00*.ttf' \) ! -name '*Italic*' \
    -exec cp {} "$fonts/" \;
fi
