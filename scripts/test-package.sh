#!/usr/bin/env bash
# The Debian package, end to end: builds it with CPack from a built tree, checks
# its name, dependencies, desktop entry, AppStream metadata and icons, installs
# it with dpkg, runs what it installed (the interface server, the platform
# server as its user unit starts it, the window's identity and icon under Xvfb)
# and removes it again, leaving no file behind.
#
# Usage: scripts/test-package.sh <build-dir>     (needs root, or sudo without a password)
# Prints "ok <step>" or "FAIL <step>" per step; exits non-zero when any step failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/toolchain.sh
BUILD="$(cd "${1:?usage: $0 <build-dir>}" && pwd)" || exit 2
ID=com.tessaly.orvanta
VERSION="$(node -p "require('./package.json').version")"
DEB_VERSION="${VERSION//-/\~}"
DEB="$BUILD/package/orvanta_${DEB_VERSION}_amd64.deb"
WORK="$(mktemp -d)"
FAILED=0
PIDS=()
INSTALLED=0

ok() { echo "ok $1"; }
fail() { echo "FAIL $1${2:+: $2}"; FAILED=1; }
step() { local name="$1"; shift; if "$@"; then ok "$name"; else fail "$name"; fi; }

if [[ "$(id -u)" == 0 ]]; then
  AS_ROOT=()
elif sudo -n true 2>/dev/null; then
  AS_ROOT=(sudo -n)
else
  echo "FAIL install: dpkg needs root (or sudo without a password)"
  exit 1
fi

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  if ((INSTALLED)); then "${AS_ROOT[@]}" dpkg -r orvanta >/dev/null 2>&1; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Waits (up to a limit that only a hung process reaches) until "$@" succeeds.
wait_until() {
  local i
  for ((i = 0; i < 1200; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# --- build -----------------------------------------------------------------
rm -rf "$BUILD/package"
if ! cmake --build "$BUILD" --target orvanta orvanta-platform orvanta_icons orvanta_package_docs >"$WORK/build.log" 2>&1 ||
   ! (cd "$BUILD" && cpack -G DEB >"$WORK/cpack.log" 2>&1); then
  cat "$WORK/build.log" "$WORK/cpack.log" 2>/dev/null | tail -30
  fail "package built"
  exit 1
fi
if [[ ! -f "$DEB" ]]; then
  fail "package named orvanta_${DEB_VERSION}_amd64.deb" "found: $(ls "$BUILD/package")"
  exit 1
fi
ok "package built: $(basename "$DEB")"

depends="$(dpkg-deb -f "$DEB" Depends)"
[[ "$depends" == *libwebkit2gtk-4.1-0* && "$depends" == *libsqlite3-0* && "$depends" == *libcurl4* ]] &&
  ok "dependencies computed from the executables" || fail "dependencies" "$depends"

[[ "$(dpkg-deb -f "$DEB" Recommends)" == *fonts-noto-cjk* ]] && ok "recommends a CJK font" ||
  fail "recommends a CJK font" "$(dpkg-deb -f "$DEB" Recommends)"

# Debian's package checker, with every tag it knows, pedantic ones too; only
# errors and warnings fail the step.
lintian -EvIL +pedantic --no-tag-display-limit "$DEB" >"$WORK/lintian.txt" 2>&1
if grep -q '^[EW]: ' "$WORK/lintian.txt"; then
  fail "lintian: no error or warning" "$(grep '^[EW]: ' "$WORK/lintian.txt" | tr '\n' ';')"
else
  ok "lintian: no error or warning"
fi
sed -n 's/^\([IP]\): /  lintian \1: /p' "$WORK/lintian.txt"

# --- contents ----------------------------------------------------------------
dpkg-deb -x "$DEB" "$WORK/root"
step "desktop entry valid" desktop-file-validate "$WORK/root/usr/share/applications/$ID.desktop"
step "AppStream metadata valid" appstreamcli validate --no-net --explain "$WORK/root/usr/share/metainfo/$ID.metainfo.xml"
release_date="$(node -p "require('./package.json').releaseDate")"
grep -q "<release version=\"$VERSION\" date=\"$release_date\"/>" "$WORK/root/usr/share/metainfo/$ID.metainfo.xml" &&
  ok "AppStream release dated as in package.json" ||
  fail "AppStream release dated as in package.json" "$(grep '<release ' "$WORK/root/usr/share/metainfo/$ID.metainfo.xml")"

# Both executables are hardened as Debian's packages are: stack protector,
# fortified libc calls, read-only relocations resolved at start (relro + now).
hardened() {
  local exe="$1" dynamic symbols
  dynamic="$(readelf -d "$exe")" symbols="$(readelf --dyn-syms -W "$exe")"
  [[ -n "$(readelf -l "$exe" | grep GNU_RELRO)" ]] || { echo "  $exe: no GNU_RELRO segment"; return 1; }
  [[ "$dynamic" =~ \(FLAGS\).*BIND_NOW || "$dynamic" =~ \(FLAGS_1\).*NOW ]] || { echo "  $exe: not linked with -z now"; return 1; }
  [[ "$symbols" == *" __stack_chk_fail"* ]] || { echo "  $exe: no __stack_chk_fail (stack protector)"; return 1; }
  [[ "$symbols" =~ \ __[a-z_]+_chk@ ]] || { echo "  $exe: no fortified libc call (_FORTIFY_SOURCE)"; return 1; }
}
for exe in orvanta orvanta-platform; do
  step "$exe hardened (relro, now, stack protector, fortify)" hardened "$WORK/root/usr/bin/$exe"
done

icons_ok=1
for size in 16 24 32 48 64 128 256 512; do
  png="$WORK/root/usr/share/icons/hicolor/${size}x${size}/apps/$ID.png"
  file "$png" 2>/dev/null | grep -q "PNG image data, $size x $size," || { icons_ok=0; echo "  bad icon: $png"; }
done
[[ -f "$WORK/root/usr/share/icons/hicolor/scalable/apps/$ID.svg" ]] || icons_ok=0
((icons_ok)) && ok "icon in the hicolor sizes" || fail "icon in the hicolor sizes"

# --- install -----------------------------------------------------------------
if ! "${AS_ROOT[@]}" dpkg -i "$DEB" >"$WORK/dpkg.log" 2>&1; then
  cat "$WORK/dpkg.log"
  fail "dpkg -i"
  exit 1
fi
INSTALLED=1
ok "dpkg -i"
dpkg-query -L orvanta | sort >"$WORK/files.txt"

want="Orvanta $VERSION"
[[ "$(/usr/bin/orvanta --version)" == "$want" ]] && ok "orvanta --version" || fail "orvanta --version" "$(/usr/bin/orvanta --version)"
[[ "$(/usr/bin/orvanta-platform --version)" == "$want" ]] && ok "orvanta-platform --version" ||
  fail "orvanta-platform --version" "$(/usr/bin/orvanta-platform --version)"

# The installed host serves the interface.
/usr/bin/orvanta --serve --port 0 >"$WORK/serve.log" 2>&1 &
PIDS+=($!)
if wait_until grep -q "^Serving the interface on http" "$WORK/serve.log"; then
  url="$(sed -n 's/^Serving the interface on \(http[^ ]*\)$/\1/p' "$WORK/serve.log")"
  page="$(curl -sS -D "$WORK/headers.txt" "$url")"
  [[ "$page" == *"<title>Orvanta - 智能体协同平台</title>"* ]] && grep -qi "^content-security-policy:" "$WORK/headers.txt" &&
    ok "orvanta --serve serves the interface" || fail "orvanta --serve serves the interface" "$url"
else
  fail "orvanta --serve serves the interface" "$(cat "$WORK/serve.log")"
fi

# The user unit starts the platform server: under systemd-run --user when the
# user has a service manager, else its ExecStart line is run directly. Either
# way with a scratch home, so that no real data directory is touched.
unit=/usr/lib/systemd/user/orvanta-platform.service
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
platform_answers() { [[ "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8731/api/auth/me)" == 401 ]]; }
grep -q "^WantedBy=default.target" "$unit" && ok "user unit installed" || fail "user unit installed"
# The unit is valid and sandboxed: systemd's own assessment of its exposure, from
# 0 (fully sandboxed) to 10, stays in its "OK" band (the unit with no sandboxing
# but NoNewPrivileges= scores 9.6).
mkdir -p -m 700 "$WORK/run"
analyze() { XDG_RUNTIME_DIR="$WORK/run" systemd-analyze "$@" >"$WORK/analyze.txt" 2>&1; }
if analyze verify --user "$unit"; then ok "user unit verifies"; else fail "user unit verifies" "$(cat "$WORK/analyze.txt")"; fi
if analyze security --offline=true --user --threshold=49 "$unit"; then
  ok "user unit sandboxed ($(sed -n 's/.*Overall exposure level for [^:]*: //p' "$WORK/analyze.txt"))"
else
  fail "user unit sandboxed" "$(tail -1 "$WORK/analyze.txt")"
fi
if platform_answers || curl -s -o /dev/null http://127.0.0.1:8731/; then
  fail "user unit starts the server" "port 8731 is already taken"
elif systemctl --user show-environment >/dev/null 2>&1; then
  # With the unit's own sandbox, its data directory moved to a scratch one outside
  # /tmp (which the sandbox makes private).
  home="$BUILD/package-test-home" && rm -rf "$home" && mkdir -p "$home/.local/share/orvanta-platform"
  sandbox=()
  while read -r line; do sandbox+=(-p "$line"); done < <(
    sed -n '/^\[Service\]/,/^\[/{/^[A-Z][A-Za-z]*=/p}' "$unit" | grep -Ev '^(Type|ExecStart|ExecStartPre|Restart|RestartSec|ReadWritePaths)=')
  systemd-run --user --quiet --unit=orvanta-platform-package-test "${sandbox[@]}" \
    -p ReadWritePaths="$home/.local/share/orvanta-platform" --setenv=HOME="$home" \
    --setenv=XDG_DATA_HOME="$home/.local/share" $exec_start
  if wait_until platform_answers; then ok "user unit starts the server (systemd-run --user)"; else fail "user unit starts the server (systemd-run --user)"; fi
  systemctl --user stop orvanta-platform-package-test
  rm -rf "$home"
else
  echo "  no user service manager: running the unit's ExecStart line: $exec_start"
  mkdir -p "$WORK/home"
  HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" $exec_start >"$WORK/platform.log" 2>&1 &
  server=$!
  PIDS+=("$server")
  if wait_until platform_answers; then
    kill -TERM "$server"
    wait "$server"
    status=$?
    ((status == 0)) && ok "user unit's ExecStart serves and stops cleanly" || fail "user unit's ExecStart stops cleanly" "status $status"
  else
    fail "user unit's ExecStart serves" "$(tail -5 "$WORK/platform.log")"
  fi
fi

# The installed window carries the application id of the desktop entry and the
# product icon from the icon theme.
exec 5>"$WORK/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
wait_until test -s "$WORK/display"
export DISPLAY=":$(head -1 "$WORK/display")"
HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" XDG_CACHE_HOME="$WORK/home/cache" \
  XDG_RUNTIME_DIR="$WORK/run" /usr/bin/orvanta >"$WORK/window.log" 2>&1 &
PIDS+=($!)
window="$(timeout 120 xdotool search --sync --onlyvisible --classname "^$ID\$" 2>/dev/null | head -1)"
if [[ -n "$window" ]]; then
  wm_class="$(xprop -id "$window" WM_CLASS)"
  [[ "$wm_class" == *"\"$ID\", \"$ID\""* ]] && ok "window's application id" || fail "window's application id" "$wm_class"
  # xprop draws only small icons; the first icon's width and height are read as numbers.
  # The window sets its icon once the page has loaded.
  window_icon() { xprop -id "$window" -f _NET_WM_ICON 32c ' $0 $1' _NET_WM_ICON 2>&1; }
  has_icon() { [[ "$(window_icon)" =~ \ ([1-9][0-9]*)\ ([1-9][0-9]*)$ ]]; }
  wait_until has_icon
  icon="$(window_icon)"
  [[ "$icon" =~ \ ([1-9][0-9]*)\ ([1-9][0-9]*)$ ]] && ok "window carries the product icon" ||
    fail "window carries the product icon" "$icon; $(tail -3 "$WORK/window.log" | tr '\n' ' ')"
else
  fail "installed orvanta opens its window" "$(tail -5 "$WORK/window.log")"
fi
for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
PIDS=()

# --- remove ------------------------------------------------------------------
if "${AS_ROOT[@]}" dpkg -r orvanta >"$WORK/dpkg.log" 2>&1; then
  INSTALLED=0
  left=()
  while read -r path; do [[ -f "$path" || -L "$path" ]] && left+=("$path"); done <"$WORK/files.txt"
  ((${#left[@]} == 0)) && ok "dpkg -r leaves no file" || fail "dpkg -r leaves no file" "${left[*]}"
else
  cat "$WORK/dpkg.log"
  fail "dpkg -r"
fi

exit "$FAILED"
