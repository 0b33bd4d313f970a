#!/usr/bin/env bash
# Installs the clang 16 toolchain that `make fuzz` builds with: the compiler,
# its sanitizer runtimes and libFuzzer. Idempotent, like install-deps.sh.
set -euo pipefail

PACKAGES=(clang-16 libclang-rt-16-dev libfuzzer-16-dev llvm-16)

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
