#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program needs.
# Idempotent: installs only what is missing, and refreshes the package lists at most once. Run as
# a user, it asks for sudo only when a package is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-svg-dev qcoro-qt6-dev nlohmann-json3-dev libssl-dev
  libquazip1-qt6-dev libqrencode-dev libzxing-dev qtkeychain-qt6-dev libnl-route-3-dev libnftables-dev zlib1g-dev libzstd-dev
  # the kernel's graphics card interface (headers only: whether a virtual card draws in 3D)
  libdrm-dev
  # QML runtime modules the screens import
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qtquick-shapes
  # the servers page makes each row by its kind (DelegateChooser)
  qml6-module-qt-labs-qmlmodels qml6-module-qtqml-models
  # the picture chooser of the QR page, the support attachments and the folder picker of the exports
  qml6-module-qtquick-dialogs
  # the file and folder lists those dialogs show (without it a dialog does not open)
  qml6-module-qt-labs-folderlistmodel
  # the payment page's in-app browser
  qt6-webengine-dev qml6-module-qtwebengine
  # the mascot's pictures: WebP written at build time (cwebp), read by Qt's image plug-in
  webp qt6-image-formats-plugins
  # colour emoji for flag emoji without a picture; fonttools for scripts/fetch_ui_assets.sh
  fonts-noto-color-emoji python3-fonttools
  # the speed test's figures: digits of one width, so values do not jitter as they change
  fonts-dejavu-core
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb unzip
  # the real-window measurements click the program's window as a user does
  xdotool
  # a busy machine for running the suite under load (README, "Working on the code")
  stress-ng
  # QML test cases that drive the kit's keyboard focus (QtTest import; QuickTest is in qt6-declarative-dev)
  qml6-module-qttest
  # the QtQml module's type descriptions (the Qt namespace's enums), which qmllint reads
  qml6-module-qtqml
  # a system-tray host inside Xvfb for the tray tests
  trayer
  # starting the network helper and the update step with administrator rights; the capability
  # `make install` grants
  pkexec libcap2-bin
  # who may ask the network helper: it runs pkcheck, and the tests run a polkitd of their own
  polkitd
  # the installed desktop entry: checked and opened as a desktop opens it
  desktop-file-utils xdg-utils
  # the stand-in core and what its tunnel needs
  v2ray nftables iproute2 curl
  # the ICMP latency probe runs the system's ping program
  iputils-ping
  # the demo's subscription server (make demo), and the TLS servers of the ping sweep tests
  python3 openssl
  # the Debian package of the self-update (scripts/build_deb.sh: dpkg-shlibdeps, dpkg-architecture)
  dpkg-dev
  # hardening-check over the built programs (scripts/check_hardening.sh)
  devscripts
  # secret service for the credential store tests
  dbus gnome-keyring libsecret-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Root runs apt itself (CI); a user is asked for a password only when something is missing, so
# `make run` on a machine that is set up never asks.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -eq 0 ]; then
    exit 0
  fi
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: install them as root: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing the missing Debian packages with sudo: ${missing[*]}" >&2
  as_root=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The v2ray package enables a system service with an open default config; the program starts its
# own core processes and needs none running in the background.
if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled v2ray >/dev/null 2>&1; then
  "${as_root[@]}" systemctl --no-ask-password disable --now v2ray >/dev/null 2>&1 || true
fi
exit 0
