#!/usr/bin/env bash
# Brings the visual kit's third-party files into app/assets once; the result is committed, so
# neither the build nor the program needs the network. Run it again only to move to a newer
# release (change the versions below, run, review the diff, commit).
#
# - The font "Nunito" (text, and extra bold for titles: it has Cyrillic, which a display face
#   without it would leave to another family) from @fontsource: the package ships one file per
#   script subset, and Qt uses only one file per family and weight, so the subsets of a weight are
#   merged into one font (python3-fonttools) that covers Latin and Cyrillic together, stored as
#   plain TrueType: a WOFF is inflated again every time a face is opened, the start included.
# - Round country flags from circle-flags: the two-letter country pictures, and the EU flag.
# - The few standard icons the kit draws (pin, minimise, close, banner glyphs) from the Material
#   icon set.
# Needs: npm (the npm registry), /usr/bin/python3 with python3-fonttools (scripts/setup.sh).
set -euo pipefail

NUNITO=@fontsource/nunito@5.3.0
FLAGS=circle-flags@2.8.3
ICONS=@material-design-icons/svg@0.14.15

root="$(cd "$(dirname "$0")/.." && pwd)"
assets="$root/app/assets"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

command -v npm >/dev/null || { echo "npm is needed (apt-get install npm)" >&2; exit 1; }
/usr/bin/python3 -c 'import fontTools' 2>/dev/null || { echo "python3-fonttools is needed (scripts/setup.sh)" >&2; exit 1; }

unpack() { # package name@version -> folder holding the package
  local dir="$work/$(echo "$1" | tr '/@' '__')"
  mkdir -p "$dir"
  (cd "$work" && npm pack --silent "$1" >"$dir.name")
  tar xzf "$work/$(cat "$dir.name")" -C "$dir"
  echo "$dir/package"
}

nunito="$(unpack "$NUNITO")"
flags="$(unpack "$FLAGS")"
icons="$(unpack "$ICONS")"

# merge OUT IN... : one TrueType font from several subsets of the same face.
merge() {
  /usr/bin/python3 - "$@" <<'PY'
import sys, tempfile, os
from fontTools.merge import Merger
from fontTools.ttLib import TTFont
out, inputs = sys.argv[1], sys.argv[2:]
with tempfile.TemporaryDirectory() as tmp:
    plain = []
    for i, path in enumerate(inputs):
        font = TTFont(path)
        font.flavor = None  # the merger reads plain sfnt files
        p = os.path.join(tmp, f"{i}.ttf")
        font.save(p)
        plain.append(p)
    merged = Merger().merge(plain)
    # The release's own time stamps, so running the script again changes no file.
    merged.recalcTimestamp = False
    first = TTFont(inputs[0])["head"]
    merged["head"].created = first.created
    merged["head"].modified = first.modified
    merged.flavor = None
    merged.save(out)
PY
}

rm -rf "$assets/fonts" "$assets/flags" "$assets/branding/flags" "$assets/icons/material"
mkdir -p "$assets/fonts/nunito" "$assets/flags/circle" "$assets/branding/flags" "$assets/icons/material"

for w in 400 500 600 700 800 900; do
  merge "$assets/fonts/nunito/Nunito-$w.ttf" \
    "$nunito"/files/nunito-{latin,latin-ext,cyrillic,cyrillic-ext}-$w-normal.woff
done
cp "$nunito/LICENSE" "$assets/fonts/nunito/LICENSE"

for f in "$flags"/flags/*.svg; do
  name="$(basename "$f")"
  [[ "$name" =~ ^[a-z]{2}\.svg$ ]] && cp "$f" "$assets/flags/circle/$name"
done
cp "$flags/LICENSE.md" "$assets/flags/circle/LICENSE.md"
cp "$flags/flags/eu.svg" "$assets/branding/flags/eu.svg"
cp "$flags/LICENSE.md" "$assets/branding/flags/LICENSE.md"

for icon in filled/push_pin outlined/push_pin filled/remove filled/close filled/check_circle filled/cancel \
  round/warning_amber outlined/info; do
  cp "$icons/$icon.svg" "$assets/icons/material/$(echo "$icon" | tr / _).svg"
done
cp "$icons/LICENSE" "$assets/icons/material/LICENSE"

echo "UI assets updated under $assets"
