#!/usr/bin/env bash
# Renders the icon's PNG sizes from packaging/kavro-zul-updater.svg into packaging/icons/SIZE/.
# The PNGs are committed (the build needs no SVG renderer); run this again after changing the SVG
# and commit what it writes. Needs rsvg-convert (Debian librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
svg="$here/packaging/kavro-zul-updater.svg"
command -v rsvg-convert >/dev/null || {
    echo "render-icons: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2
    exit 1
}
for size in 16 32 48 64 128 256; do
    mkdir -p "$here/packaging/icons/$size"
    rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio --format png \
        --output "$here/packaging/icons/$size/kavro-zul-updater.png" "$svg"
done
