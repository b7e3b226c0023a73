#!/usr/bin/env bash
# Builds the Debian package the self-update installs, from a Release build configured for /usr:
#
#   scripts/build_deb.sh [BUILD_DIR] [OUTPUT_DIR]    # JOBS=n builds with n jobs (default: all cores)
#
# BUILD_DIR (default build-deb) is configured and built here unless it already holds a build
# for /usr; OUTPUT_DIR (default the current folder) receives mirvo-vpn_VERSION+BUILD_ARCH.deb.
# VERSION is project(VERSION) of CMakeLists.txt and BUILD the cache variable MIRVO_BUILD_NUMBER
# (five digits in the package's version), the numbers the built program reports and the update
# manifest's entry names: raise them for every published package, e.g.
#
#   CMAKE_FLAGS=-DMIRVO_BUILD_NUMBER=317 scripts/build_deb.sh
#
# The program is installed into a staging folder with `cmake --install` (DESTDIR), never onto
# this machine, and packed with dpkg-deb as root-owned files. dpkg does not carry file
# capabilities, so the package's postinst gives the network helper cap_net_admin+eip after
# every install and upgrade (without it the helper would ask for the administrator password at
# every Connect). Its programs and libraries are stripped, and it carries its copyright file (with
# the licences of the bundled fonts, flags and icons) and changelog. Sign the result with
# scripts/sign_update.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build-deb}
OUT=${2:-$PWD}
PACKAGE=${MIRVO_UPDATE_PACKAGE_NAME:-mirvo-vpn}

die() { printf 'build_deb: %s\n' "$*" >&2; exit 1; }
for tool in cmake dpkg-deb dpkg-shlibdeps dpkg-architecture strip gzip; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

# One build for /usr: the desktop entry and the program's library path name the prefix.
# shellcheck disable=SC2086
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRVO_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DMIRVO_UPDATE_PACKAGE_NAME="$PACKAGE" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"

cached() { sed -n "s/^$1=//p" "$BUILD/CMakeCache.txt"; }
VERSION=$(cached 'CMAKE_PROJECT_VERSION:STATIC')
BUILD_NUMBER=$(cached 'MIRVO_BUILD_NUMBER:STRING')
[[ -n $VERSION && -n $BUILD_NUMBER ]] || die "$BUILD has no version or build number"
FULL_VERSION="$VERSION+$(printf '%05d' "$BUILD_NUMBER")"
ARCH=$(dpkg-architecture -qDEB_HOST_ARCH)

STAGE=$(mktemp -d "${TMPDIR:-/tmp}/mirvo-deb.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT
ROOTFS="$STAGE/root"
# Without root the install's setcap fails with a warning: the postinst does it on the target.
DESTDIR="$ROOTFS" cmake --install "$BUILD" >"$STAGE/install.log" 2>&1 \
  || { cat "$STAGE/install.log" >&2; die "cmake --install failed"; }

HELPER=$(cd "$ROOTFS" && find usr -type f -name mirvo_core_helper -print -quit)
[[ -n $HELPER ]] || die "the network helper is missing from the install"

# The libraries the programs link, as package dependencies; the program's own libraries are
# found beside it. The engine and the tools the program starts by their paths come on top.
mkdir -p "$STAGE/debian" "$ROOTFS/DEBIAN"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$PACKAGE" "$PACKAGE" >"$STAGE/debian/control"
mapfile -t ELF < <(cd "$ROOTFS" && find usr -type f \( -perm -u+x -o -name '*.so*' \) -exec sh -c \
  'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print)
# Every program and library carries Debian's hardening, the privileged two above all.
"$ROOT/scripts/check_hardening.sh" "${ELF[@]/#/$ROOTFS/}" || die "the package's programs are not all hardened"
# Shipped without their symbols, as Debian's own packages are (the build folder keeps them).
for f in "${ELF[@]}"; do
  case $f in
    *.so*) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$ROOTFS/$f" ;;
    *) strip --remove-section=.comment --remove-section=.note "$ROOTFS/$f" ;;
  esac
done
LIBDIRS=$(cd "$ROOTFS" && for f in "${ELF[@]}"; do dirname "$f"; done | sort -u | sed "s|^|-l$ROOTFS/|" | tr '\n' ' ')
# shellcheck disable=SC2086
(cd "$STAGE" && dpkg-shlibdeps -O $LIBDIRS --ignore-missing-info "${ELF[@]/#/root/}" >"$STAGE/shlibs" 2>"$STAGE/shlibs.log") \
  || { cat "$STAGE/shlibs.log" >&2; die "dpkg-shlibdeps could not name the libraries' packages"; }
SHLIBS=$(sed -n 's/^shlibs:Depends=//p' "$STAGE/shlibs")
[[ -n $SHLIBS ]] || die "dpkg-shlibdeps named no library packages"
# The QML modules the screens import and the image plug-in of the mascot's WebP pictures are
# loaded at run time, so no library dependency names them: without them the window stays empty.
RUNTIME=(qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qt-labs-qmlmodels
  qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtwebengine
  qt6-image-formats-plugins)
DEPENDS="$SHLIBS, $(printf '%s, ' "${RUNTIME[@]}")v2ray, libcap2-bin, pkexec | policykit-1"

# The copyright file in the machine-readable form, with the licences of what the program bundles
# (its fonts, flags and icons keep their own), and the changelog of this native package.
DOC="$ROOTFS/usr/share/doc/$PACKAGE"
mkdir -p "$DOC"
license_text() { sed -e 's/^[[:space:]]*$/./' -e 's/^/ /' "$ROOT/app/assets/$1"; }
{
  cat <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: MirvoVPN
Upstream-Contact: MirvoVPN <dev@mirvo.invalid>

Files: *
Copyright: MirvoVPN developers
License: MirvoVPN
 The program, its own artwork and this package are the MirvoVPN developers'
 work, distributed by them under their own terms.

Files: app/assets/fonts/nunito/*
Copyright: 2014 The Nunito Project Authors (https://github.com/googlefonts/nunito)
License: OFL-1.1

Files: app/assets/flags/circle/* app/assets/branding/flags/*
Copyright: 2026 HatScripts
License: Expat

Files: app/assets/icons/material/*
Copyright: Google LLC
License: Apache-2.0
 On Debian systems the full text of the Apache License, Version 2.0 is in
 /usr/share/common-licenses/Apache-2.0.

License: OFL-1.1
COPYRIGHT
  license_text fonts/nunito/LICENSE | sed -n '/SIL OPEN FONT LICENSE/,$p'
  printf '\nLicense: Expat\n'
  license_text flags/circle/LICENSE.md | sed -n '/Permission is hereby granted/,$p'
} >"$DOC/copyright"
CHANGED=$(date -u -R -d "@${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)}")
gzip -9n >"$DOC/changelog.gz" <<CHANGELOG
$PACKAGE ($FULL_VERSION) unstable; urgency=medium

  * MirvoVPN $VERSION, build $BUILD_NUMBER.

 -- MirvoVPN <dev@mirvo.invalid>  $CHANGED
CHANGELOG
chmod 0644 "$DOC/copyright" "$DOC/changelog.gz"

SIZE=$(du -sk "$ROOTFS/usr" | cut -f1)
cat >"$ROOTFS/DEBIAN/control" <<CONTROL
Package: $PACKAGE
Version: $FULL_VERSION
Architecture: $ARCH
Maintainer: MirvoVPN <dev@mirvo.invalid>
Installed-Size: $SIZE
Depends: $DEPENDS
Section: net
Priority: optional
Description: MirvoVPN desktop VPN client
 Subscriptions, server selection and a TUN tunnel through the v2ray engine, with a
 network helper that alone holds CAP_NET_ADMIN.
CONTROL

# dpkg unpacks files without their capabilities: the helper gets its one capability here, after
# every install and upgrade.
cat >"$ROOTFS/DEBIAN/postinst" <<POSTINST
#!/bin/sh
set -e
if [ "\$1" = configure ]; then
    if ! setcap cap_net_admin+eip /$HELPER; then
        echo "mirvo-vpn: could not give /$HELPER the CAP_NET_ADMIN capability;" >&2
        echo "mirvo-vpn: Connect will ask for the administrator password instead." >&2
    fi
    if command -v update-desktop-database >/dev/null; then
        update-desktop-database -q /usr/share/applications || true
    fi
fi
exit 0
POSTINST
cat >"$ROOTFS/DEBIAN/postrm" <<'POSTRM'
#!/bin/sh
set -e
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q /usr/share/applications || true
fi
exit 0
POSTRM
chmod 0755 "$ROOTFS/DEBIAN/postinst" "$ROOTFS/DEBIAN/postrm"

mkdir -p "$OUT"
DEB="$OUT/${PACKAGE}_${FULL_VERSION}_${ARCH}.deb"
dpkg-deb --root-owner-group -Zxz --build "$ROOTFS" "$DEB" >/dev/null
printf 'build_deb: %s\n' "$DEB"
