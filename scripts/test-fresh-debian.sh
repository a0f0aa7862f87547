#!/usr/bin/env bash
# The README's first step on a plain Debian 12, as a new user meets it: a
# minimal bookworm tree (debootstrap --variant=minbase) gets a copy of the
# project, runs scripts/setup.sh as root and then builds the interface with the
# Node.js that setup left on PATH. Slow (it installs every build dependency), so
# scripts/test.sh runs it only when ORVANTA_TEST_FRESH_DEBIAN=1.
#
# Usage: scripts/test-fresh-debian.sh [dir]    (needs root; default dir build/fresh-debian)
# The tree is made once and kept in dir (delete it to start from scratch); the
# project copy in it is renewed every run.
# Prints "ok <step>" or "FAIL <step>" per step; exits non-zero when any step failed.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
DIR="$(mkdir -p "${1:-build/fresh-debian}" && cd "${1:-build/fresh-debian}" && pwd)" || exit 2
MIRROR="${ORVANTA_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
FAILED=0
MOUNTS=()

ok() { echo "ok $1"; }
fail() { echo "FAIL $1${2:+: $2}"; FAILED=1; }

[[ "$(id -u)" == 0 ]] || { echo "FAIL fresh Debian: debootstrap and chroot need root"; exit 1; }
command -v debootstrap >/dev/null || { echo "FAIL fresh Debian: debootstrap is not installed (apt-get install debootstrap)"; exit 1; }

cleanup() {
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do umount -l "${MOUNTS[i]}" 2>/dev/null; done
}
trap cleanup EXIT

if [[ ! -f "$DIR/.bootstrapped" ]]; then
  rm -rf "${DIR:?}"/* 2>/dev/null
  if debootstrap --variant=minbase bookworm "$DIR" "$MIRROR" >"$DIR.debootstrap.log" 2>&1; then
    touch "$DIR/.bootstrapped"
  else
    tail -5 "$DIR.debootstrap.log"
    fail "debootstrap bookworm (minbase)"
    exit 1
  fi
fi
ok "debootstrap bookworm (minbase)"

for fs in proc dev sys; do
  mount --bind "/$fs" "$DIR/$fs" && MOUNTS+=("$DIR/$fs")
done
cp /etc/resolv.conf "$DIR/etc/resolv.conf"
# Certificate authorities that this machine added for its own network (a proxy
# that inspects TLS, say) are what a user's machine on that network has too.
TRUST=()
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$DIR/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$DIR/usr/local/share/ca-certificates/"
  TRUST=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
  [[ -x "$DIR/usr/sbin/update-ca-certificates" ]] && chroot "$DIR" update-ca-certificates >/dev/null 2>&1
fi
# The project as git has it (tracked files, with their changes in the work tree).
rm -rf "$DIR/src" && mkdir -p "$DIR/src"
git -C "$ROOT" ls-files -z | tar -C "$ROOT" --null -T - -cf - | tar -C "$DIR/src" -xf -

in_tree() {
  chroot "$DIR" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    "${TRUST[@]}" bash -c "cd /src && $1"
}
if in_tree "bash scripts/setup.sh" >"$DIR.setup.log" 2>&1; then
  ok "scripts/setup.sh"
else
  tail -5 "$DIR.setup.log"
  fail "scripts/setup.sh"
  exit 1
fi
grep '^\[setup\] Node.js' "$DIR.setup.log" | sed 's/^/  /'
version="$(in_tree "source scripts/toolchain.sh && node --version" 2>&1)"
in_tree "source scripts/toolchain.sh && node -e 'process.exit(0)' && npm ls --silent vite >/dev/null" >/dev/null 2>&1 &&
  ok "Node.js $version on PATH, packages installed" || fail "Node.js on PATH, packages installed" "$version"
if in_tree "source scripts/toolchain.sh && npm run --silent build" >"$DIR.build.log" 2>&1; then
  ok "interface builds"
else
  tail -5 "$DIR.build.log"
  fail "interface builds"
fi
exit "$FAILED"
