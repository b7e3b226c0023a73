#!/bin/sh
# Signs a release package for the in-app update and prints its entry for the update manifest.
#
#   scripts/sign_update.sh KEY.pem PACKAGE.deb VERSION BUILD DOWNLOAD_URL
#       prints the "linux" entry: version, build, downloadUrl, the package's sha256 and the
#       publisher's Ed25519 signature over the whole file (base64); add "updateUrl", "title"
#       and "notes" and publish it in the manifest. The package must be the program's own
#       (mirvo-vpn, or $MIRVO_UPDATE_PACKAGE_NAME) at version VERSION+BUILD (five digits):
#       the program installs no other.
#   scripts/sign_update.sh --public-key KEY.pem
#       prints the public key for the setting "updatePublicKey" of
#       app/assets/config/mobile_app_secrets.json, which ships with the program.
#
# A publisher key is made once and kept offline: openssl genpkey -algorithm ed25519 -out KEY.pem
set -eu

usage() {
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

public_key() {
    # The last 32 bytes of the key's DER form are the raw Ed25519 public key.
    openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0
}

if [ "${1:-}" = "--public-key" ]; then
    [ $# -eq 2 ] || usage
    public_key "$2"
    echo
    exit 0
fi
[ $# -eq 5 ] || usage
key=$1 package=$2 version=$3 build=$4 url=$5
case "$build" in *[!0-9]* | '') echo "BUILD must be a number" >&2; exit 2 ;; esac
case "$url" in https://*) ;; *) echo "DOWNLOAD_URL must begin with https://" >&2; exit 2 ;; esac

# The installing machine checks the package's own name and version against the entry's.
package_name=${MIRVO_UPDATE_PACKAGE_NAME:-mirvo-vpn}
expected_version="$version+$(printf '%05d' "$(echo "$build" | sed 's/^0*\(.\)/\1/')")"
found_name=$(dpkg-deb --field "$package" Package)
found_version=$(dpkg-deb --field "$package" Version)
if [ "$found_name" != "$package_name" ] || ! dpkg --compare-versions "$found_version" eq "$expected_version"; then
    echo "$package is $found_name $found_version, not $package_name $expected_version: it would be refused" >&2
    exit 2
fi

signature=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$package" | base64 -w0)
sha256=$(sha256sum "$package" | cut -d' ' -f1)
# The signature is checked here as the program will check it, with the public key alone.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
openssl pkey -in "$key" -pubout -out "$tmp/public.pem"
printf '%s' "$signature" | base64 -d > "$tmp/signature"
openssl pkeyutl -verify -rawin -pubin -inkey "$tmp/public.pem" -in "$package" -sigfile "$tmp/signature" > /dev/null

json_text() {
    printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'
}
cat <<ENTRY
"linux": {
  "version": "$(json_text "$version")",
  "build": $build,
  "downloadUrl": "$(json_text "$url")",
  "sha256": "$sha256",
  "signature": "$signature"
}
ENTRY
