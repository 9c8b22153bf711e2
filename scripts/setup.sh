#!/usr/bin/env bash
# Installs whatever the build, the app and the tests need and is not on this machine yet.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libwebkit2gtk-4.1-dev
  webkit2gtk-driver
  xvfb
  xauth
  openbox
  x11-utils
  xdotool
  # The journeys' pictures of the whole display, the desktop's dialogs included.
  python3-gi
  gir1.2-gtk-3.0
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libpcre2-dev
  libssl-dev
  libargon2-dev
  libsqlite3-dev
  libpoppler-cpp-dev
  libzip-dev
  libxml2-dev
  libbrotli-dev
  libsodium-dev
  libasio-dev
  libfreexl-dev
  libidn2-dev
  # Unicode's scripts and case folding, for where a caught value stands again.
  libicu-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  jq
  iproute2
  util-linux
  python3
  python3-argon2
  python3-cryptography
  qpdf
  poppler-utils
  # Two more PDF readers the export tests read right-to-left text with: they
  # take a glyph's text from the font's map alone.
  mupdf-tools
  python3-pdfminer
  unzip
  # Every language the picker offers is named in its own script: Thai,
  # Devanagari, Arabic and Hebrew (noto-core) and the CJK scripts (noto-cjk).
  fonts-noto-core
  fonts-noto-cjk
  # PDF exports find a face for each character through fontconfig and embed
  # TrueType or CFF outlines as subsets (HarfBuzz's subsetter for CFF). Han
  # and kana come first from Droid Sans Fallback and Hangul from Zen Hei, as
  # they always did; the CFF CJK collections above add what those lack
  # (Extension B). DejaVu fills in symbols, Symbola draws emoji in one
  # colour. Lines are shaped and reordered with HarfBuzz and FriBidi.
  fonts-droid-fallback
  fonts-wqy-zenhei
  fonts-dejavu-core
  fonts-symbola
  # A name-keyed CFF face (Nimbus Sans) for the export tests.
  fonts-urw-base35
  libfontconfig-dev
  libharfbuzz-dev
  libfribidi-dev
  # The updater's end-to-end check signs its releases with the real tool.
  minisign
  openssl
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing Debian packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# sqlite-vec ships as a prebuilt loadable module in an npm package; pinned.
VEC_VERSION=0.1.9
VEC_DIR=third_party/sqlite-vec
if [ ! -f "$VEC_DIR/vec0.so" ] || [ "$(cat "$VEC_DIR/VERSION" 2>/dev/null)" != "$VEC_VERSION" ]; then
  echo "[setup] fetching sqlite-vec $VEC_VERSION"
  rm -rf "$VEC_DIR" && mkdir -p "$VEC_DIR"
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "sqlite-vec-linux-x64@$VEC_VERSION" >/dev/null)
  tar xzf "$tmp"/sqlite-vec-linux-x64-*.tgz -C "$tmp"
  cp "$tmp/package/vec0.so" "$VEC_DIR/vec0.so"
  echo "$VEC_VERSION" > "$VEC_DIR/VERSION"
  rm -rf "$tmp"
fi

# Interface and end-to-end packages.
for dir in web e2e; do
  if [ -f "$dir/package.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      echo "[setup] npm install in $dir"
      (cd "$dir" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --loglevel=error; else npm install --no-audit --no-fund --loglevel=error; fi)
    fi
  fi
done
