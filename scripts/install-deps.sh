#!/usr/bin/env bash
# Installs the Debian packages of the build. Idempotent: packages already
# present are not touched, and nothing runs when all are.
#
#   scripts/install-deps.sh            what `make run` needs: building the
#                                      program and every feature it has
#   scripts/install-deps.sh --test     the same, and what `make test` adds:
#                                      the test frameworks, the real programs
#                                      the tests talk to and the references
#                                      they compare with
#   scripts/install-deps.sh --fuzz     the first set, and the clang 16
#                                      toolchain `make fuzz` builds with: the
#                                      compiler, its sanitizer runtimes and
#                                      libFuzzer
#   scripts/install-deps.sh --sanitize the first set, and what `make
#                                      sanitize` and `make tsan` link and
#                                      print reports with: clang 16's
#                                      sanitizer runtimes and its symbolizer
#
# The flags may be given together.
set -euo pipefail

# Building and running. The -dev packages bring the run-time libraries with
# them; the toolkit, web engine and media libraries among them are opened
# only by the roles that use them (the desktop app, the in-app browser).
RUN_PACKAGES=(
  # toolchain: the program is compiled by clang 16 (the Makefile's
  # CXX_PROGRAM) against the C++ library g++ brings
  g++ clang-16 cmake ninja-build pkg-config ccache mold make git python3
  # make package: the Debian package's library dependencies (dpkg-shlibdeps)
  dpkg-dev
  # make package: CPack tells the executables among the files
  file
  # the interface's build (Vite)
  nodejs npm
  # libraries (Boost's header libraries only: Asio, Beast, URL, System,
  # Container)
  nlohmann-json3-dev libfmt-dev libexpected-dev libboost1.81-dev
  libcurl4-openssl-dev libssl-dev libpcre2-dev libre2-dev libicu-dev
  libtomlplusplus-dev zlib1g-dev libgit2-dev libjavascriptcoregtk-4.1-dev
  # desktop window and the in-app browser: GTK, WebKit, tray and notifications
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  # document converter: ZIP and deflate; the CSV, workbook and PDF readers (poppler)
  libzip-dev libdeflate-dev libpoppler-private-dev
  # desktop input and screen capture (X11, XTest, shared memory, PNG)
  libx11-dev libxtst-dev libxext-dev libpng-dev
  # accessibility elements (AT-SPI2)
  libatspi2.0-dev
  # relay deployment over SSH
  libssh-dev
  # run time only: the Secretary's background browsers (sign-ins and the
  # messenger web apps) drive chromium; the audio, video and speech tools
  # run ffmpeg
  chromium ffmpeg
)

TEST_PACKAGES=(
  # test frameworks and benchmarks; lld lays out the whole-file converter
  # command's code in the order its conversions run it, and lld 16 packs
  # its relocations
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine time lld lld-16
  # document converter: fixture producers, a GFM reader and the references
  cmark-gfm pandoc libxml2-utils unzip zip html2text
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui python3-docx
  poppler-utils python3-xlsxwriter img2pdf qpdf xlsx2csv catdoc antiword
  # real programs the tests run
  python3-pytest python3-pytest-cov mypy phpunit patch golang-go cargo socat openssl curl
  # a virtual display for the interface, desktop and in-app browser tests
  xvfb xauth fonts-dejavu-core fonts-noto-color-emoji
  # desktop input and accessibility peers: a session bus and the registry
  xdotool x11-xserver-utils dbus-x11 at-spi2-core dbus
  # the desktop window driven through WebDriver
  webkit2gtk-driver
  # terminal Markdown and the full-screen terminal chat: a terminal model, a real terminal
  python3-pyte tmux
  # cron next-fire reference and the time zones its tests set
  python3-croniter tzdata
  # plugin services: the port listing
  iproute2
  # file-tree watcher cross-check and the workspace search benchmark reference
  inotify-tools ripgrep
  # relay deployment: a scripted SSH server
  python3-asyncssh
  # the download tool: a real HTTP server with ranges
  nginx-light
  # the scheduler under a wall clock that steps back and ahead
  libfaketime
  # the installed menu entry's check (desktop-file-validate); the package's
  # check against Debian's policy (make lintian)
  desktop-file-utils lintian
)

FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev libfuzzer-16-dev llvm-16)
SANITIZE_PACKAGES=(clang-16 libclang-rt-16-dev llvm-16)

PACKAGES=("${RUN_PACKAGES[@]}")
for flag in "$@"; do
  case "$flag" in
    --test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    --fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    --sanitize) PACKAGES+=("${SANITIZE_PACKAGES[@]}") ;;
    *) echo "usage: $0 [--test] [--fuzz] [--sanitize]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# nodejs may bring its own npm (NodeSource builds do, and conflict with
# Debian's npm package).
if command -v npm >/dev/null 2>&1; then
  for i in "${!missing[@]}"; do
    [ "${missing[$i]}" = npm ] && unset 'missing[i]'
  done
  missing=("${missing[@]}")
fi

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
