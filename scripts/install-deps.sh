#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Idempotent:
# packages already present are not touched, and nothing runs when all are.
# With --fuzz it also installs the clang 16 toolchain that `make fuzz` builds
# with: the compiler, its sanitizer runtimes and libFuzzer.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache mold make git
  # libraries
  nlohmann-json3-dev libfmt-dev libexpected-dev libboost1.81-all-dev
  libcurl4-openssl-dev libssl-dev libpcre2-dev libre2-dev libicu-dev
  libtomlplusplus-dev libhowardhinnant-date-dev zlib1g-dev libgit2-dev libjavascriptcoregtk-4.1-dev
  # desktop window: GTK, WebKit, tray and notifications
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # document converter: ZIP library; fixture producers, a GFM reader and benchmark references
  libzip-dev libdeflate-dev cmark-gfm pandoc libxml2-utils unzip libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui python3-docx hyperfine html2text
  # CSV, workbook and PDF readers: poppler; fixture producers, cross-check references and the benchmark runner
  libpoppler-cpp-dev poppler-utils python3-xlsxwriter img2pdf qpdf xlsx2csv catdoc antiword
  # real programs the tests run
  python3 python3-pytest python3-pytest-cov mypy phpunit ffmpeg patch golang-go cargo nodejs socat openssl curl
  # a real browser and a virtual display for the interface tests
  chromium xvfb xauth fonts-dejavu-core
  # desktop input and screen capture (X11, XTest, shared memory, PNG); their test peers
  libx11-dev libxtst-dev libxext-dev libpng-dev xdotool x11-xserver-utils dbus-x11
  # accessibility elements (AT-SPI2) and their test peers: the registry and a session bus
  libatspi2.0-dev at-spi2-core dbus
  # terminal Markdown: a terminal model for the layout tests (cmark-gfm above is its benchmark reference too)
  python3-pyte
  # full-screen terminal chat: a real terminal for its tests
  tmux
  # cron next-fire reference and the time zones its tests set
  python3-croniter tzdata
  # plugin services: a port holder that speaks no HTTP, and the port listing
  socat iproute2
  # file-tree watcher cross-check and the workspace search benchmark reference
  inotify-tools ripgrep
  # addon and pack archives: the zip reference of the export benchmark (unzip above checks archives)
  zip zlib1g-dev
  # relay deployment over SSH: the SSH client library, and a scripted SSH server for its tests
  libssh-dev python3-asyncssh
  # the download tool's tests and benchmark: a real HTTP server with ranges
  nginx-light
)
# npm for the MCP test peers (tests/support/mcp), unless nodejs brings its own
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang-16 libclang-rt-16-dev libfuzzer-16-dev llvm-16)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
