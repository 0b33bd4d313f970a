#!/bin/sh
# Installs the Debian package into a fresh Debian 12 (debootstrap
# --variant=minbase from Debian's mirror, in a temporary folder), with apt
# and without the recommended packages, as a server would have it, and runs
# the installed program there: `pelunox --version`, a manager and its health
# check, the git engine's status and branches of a small repository, the
# interface it serves, `pelunox stop` with none running, and the notices of
# the copyright file.
# Needs root (chroot), debootstrap and the network; not part of `make test`.
#   scripts/fresh-debian-test.sh build/pelunox_<version>_<arch>.deb [mirror]
set -eu

deb=$(realpath "$1")
mirror=${2:-http://deb.debian.org/debian}
[ -f "$deb" ] || { echo "fresh-debian-test: no package at $1" >&2; exit 2; }
command -v debootstrap > /dev/null || { echo "fresh-debian-test: debootstrap is missing (apt-get install debootstrap)" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "fresh-debian-test: chroot needs root" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pelunox-fresh-debian.XXXXXX")
root="$work/root"
cleanup() {
  for m in "$root/proc" "$root/dev"; do
    mountpoint -q "$m" 2> /dev/null && umount -l "$m"
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "== debootstrap --variant=minbase bookworm from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; exit 1; }
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/pelunox.deb"

# A small repository, made here (the fresh system has no git): one commit on
# main, then a change to a file it holds and a file it does not.
repo="$root/srv/repo"
mkdir -p "$repo"
git -C "$repo" init -q -b main
printf 'first\n' > "$repo/notes.txt"
git -C "$repo" add notes.txt
git -C "$repo" -c user.name=Test -c user.email=test@example.invalid commit -q -m first
printf 'second\n' >> "$repo/notes.txt"
printf 'new\n' > "$repo/added.txt"

echo "== apt-get install --no-install-recommends ./pelunox.deb"
chroot "$root" sh -c 'apt-get update -q > /dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/pelunox.deb' > "$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log" >&2; exit 1; }
grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$work/apt.log" || true

fail=0
check() { # name, then the command run inside the fresh system
  name=$1
  shift
  if out=$(chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root PELUNOX_DATA_DIR=/tmp/pelunox-data "$@" 2>&1); then
    echo "ok   $name: $(printf '%s' "$out" | head -c 300)"
  else
    echo "FAIL $name: $out"
    fail=1
  fi
}

check "pelunox --version" /usr/bin/pelunox --version

port=18093
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root PELUNOX_DATA_DIR=/tmp/pelunox-data \
  /usr/bin/pelunox manager --port "$port" > "$work/manager.log" 2>&1 &
manager=$!
# GET of a path on the manager, with bash's own sockets (the fresh system has
# no curl), with the API's credential the manager wrote for its user.
get='t=$(cat /root/.config/pelunox/api.token 2> /dev/null); h="Host: 127.0.0.1"; [ -n "$t" ] && h="$h\r\nAuthorization: Bearer $t"; exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "GET %s HTTP/1.1\r\n%b\r\nConnection: close\r\n\r\n" "$1" "$h" >&3 && cat <&3'
up=0
for _ in $(seq 1 100); do
  if chroot "$root" bash -c "$get" "$port" /api/health 2> /dev/null | grep -q '^HTTP/1.1 200'; then
    up=1
    break
  fi
  sleep 0.2
done
# The answer to a GET on the manager: its status line, then its body; passes
# when the status is 200 and the body holds every word given.
answer() { # name, path, words
  name=$1 path=$2
  shift 2
  reply=$(chroot "$root" bash -c "$get" "$port" "$path" 2>&1 | tr -d '\r')
  status=$(printf '%s\n' "$reply" | head -n 1)
  body=$(printf '%s\n' "$reply" | sed '1,/^$/d')
  ok=1
  case "$status" in *" 200 "*) ;; *) ok=0 ;; esac
  for word in "$@"; do
    printf '%s' "$body" | grep -q -- "$word" || ok=0
  done
  if [ "$ok" = 1 ]; then
    echo "ok   $name: $status $(printf '%s' "$body" | head -c 400)"
  else
    echo "FAIL $name: $status $(printf '%s' "$body" | head -c 400)"
    fail=1
  fi
}
if [ "$up" = 1 ]; then
  answer "the manager's health check" /api/health
  answer "git status of a small repository" "/api/fs/git-status?path=/srv/repo" notes.txt added.txt
  answer "its branches" "/api/fs/git-branches?path=/srv/repo" main
  answer "the interface, from /usr/share/pelunox-web" / "<html"
else
  echo "FAIL the manager did not answer on :$port: $(tail -20 "$work/manager.log")"
  fail=1
fi
kill "$manager" 2> /dev/null || true
wait "$manager" 2> /dev/null || true
# With none running for the data folder, stop says so and stops nothing.
check "pelunox stop with no manager running" sh -c '/usr/bin/pelunox stop | grep "no manager is running for /tmp/pelunox-data"'
# The notices of what the package holds are on the system that has it.
check "the copyright file's notices" sh -c 'grep -c "^Files: " /usr/share/doc/pelunox/copyright && grep -q "^Comment: RE2 " /usr/share/doc/pelunox/copyright && grep -q "^Comment: preact " /usr/share/doc/pelunox/copyright'
[ "$fail" = 0 ] && echo "== the package runs on a fresh Debian 12" || echo "== FAILED (manager log: $(tail -5 "$work/manager.log"))"
exit "$fail"
