#!/usr/bin/env bash
# The Debian package as a user gets it. One step per call, sharing the
# folder OUT:
#   build CPACK CONFIG OUT   makes the package and unpacks it into OUT/root
#   serve OUT VIEWER         runs the unpacked program headless and a viewer against it
#   lost OUT                 the unpacked program without its resources names where it looked
#   units OUT                systemd-analyze verify on the unpacked units
#   lintian OUT              lintian on the package: no error
# Exit status 77: the step cannot run here (a tool is missing).
set -euo pipefail

step=$1
shift
fail() { echo "package-test: $*" >&2; exit 1; }

build() {
  local cpack=$1 config=$2 out=$3
  rm -rf "$out"
  mkdir -p "$out"
  "$cpack" -G DEB --config "$config" -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; fail "cpack failed"; }
  local debs=("$out"/cpack/quillora_*.deb)
  [ -f "${debs[0]}" ] || fail "cpack made no quillora_*.deb"
  cp "${debs[0]}" "$out/quillora.deb"
  dpkg-deb -f "$out/quillora.deb" Package Version Depends Recommends
  dpkg -x "$out/quillora.deb" "$out/root"
  local want=(usr/bin/quillora usr/bin/quillora-reg usr/share/quillora/res/strings.txt
              usr/share/man/man1/quillora.1.gz usr/share/man/man1/quillora-reg.1.gz
              usr/lib/systemd/user/quillora.service usr/lib/systemd/system/quillora-system.service
              usr/share/doc/quillora/copyright usr/share/doc/quillora/changelog.Debian.gz)
  for file in "${want[@]}"; do
    [ -e "$out/root/$file" ] || fail "the package lacks /$file"
  done
  # The package's own dependencies, from dpkg-shlibdeps, and the browser viewer as a suggestion
  # of the kind a user would install.
  dpkg-deb -f "$out/quillora.deb" Depends | grep -q 'libc6' || fail "Depends names no libc6"
  [ "$(dpkg-deb -f "$out/quillora.deb" Recommends)" = novnc ] || fail "Recommends is not novnc"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

hex_text() {  # a text as the hex(1) bytes of an 8-bit REG_SZ, with its final zero
  printf '%s\0' "$1" | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//; s/,$//'
}

serve() {
  local out viewer=$2
  out=$(realpath "$1")
  local root=$out/root bin=$out/root/usr/bin
  local home
  home=$(mktemp -d "$out/home-XXXXXX")
  mkdir -p "$home/config" "$home/data" "$home/run"
  chmod 700 "$home/run"
  local env=(env -u DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
             XDG_RUNTIME_DIR="$home/run" QUILLORA_DEVICE=virtual)
  # A free port may be taken by someone else before the program binds it: the program then ends
  # with 4 and the next attempt takes another.
  local attempt port pid seen code
  for attempt in 1 2 3; do
    port=$(free_port)
    cat >"$home/settings.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Tessaline]
"ufreq"="300"
"sname"=hex(1):$(hex_text Packaged)
"port"="$((port - 5900))"
"security"="1"
"encoding"="5"
"password"=""
"log"="0"
REG
    "${env[@]}" "$bin/quillora-reg" import "$home/settings.reg" || fail "quillora-reg import failed"

    (cd "$home" && exec "${env[@]}" "$bin/quillora" --start </dev/null >"$home/out.txt" 2>"$home/err.txt") &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT
    if seen=$("$viewer" "$port"); then break; fi
    code=0
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      wait "$pid" || true
      cat "$home/err.txt" >&2
      fail "the viewer was not served"
    fi
    wait "$pid" || code=$?
    trap - EXIT
    cat "$home/err.txt" >&2
    [ "$code" = 4 ] && [ "$attempt" -lt 3 ] || fail "the program ended with $code before serving"
  done
  echo "$seen"
  grep -q '^ServerInit 240x320 .*"Packaged"$' <<<"$seen" || fail "unexpected ServerInit: $seen"
  grep -q '^FramebufferUpdate ' <<<"$seen" || fail "no update"

  "${env[@]}" "$bin/quillora" --shutdown || fail "--shutdown failed"
  local waited=0
  while kill -0 "$pid" 2>/dev/null; do
    [ "$waited" -lt 300 ] || fail "the program still runs 30 s after --shutdown"
    sleep 0.1
    waited=$((waited + 1))
  done
  code=0
  wait "$pid" || code=$?
  trap - EXIT
  [ "$code" = 0 ] || { cat "$home/err.txt" >&2; fail "the program ended with $code"; }
  # Shutdown saved the settings it served with.
  "${env[@]}" "$bin/quillora-reg" get 'HKLM\Software\Tessaline' port | grep -q "\"$((port - 5900))\"" ||
    fail "the settings were not kept"
}

lost() {
  local out
  out=$(realpath "$1")
  local lost=$out/lost
  rm -rf "$lost"
  mkdir -p "$lost/usr/bin" "$lost/home"
  cp "$out/root/usr/bin/quillora" "$lost/usr/bin/"
  local code=0
  env -u DISPLAY HOME="$lost/home" XDG_CONFIG_HOME="$lost/home" XDG_DATA_HOME="$lost/home" \
    XDG_RUNTIME_DIR="$lost/home" "$lost/usr/bin/quillora" --start </dev/null >/dev/null \
    2>"$lost/err.txt" || code=$?
  cat "$lost/err.txt"
  [ "$code" = 1 ] || fail "ended with $code, not 1"
  grep -qF "quillora: $lost/usr/bin/res: no resource folder here, nor installed at $lost/usr/share/quillora/res" \
    "$lost/err.txt" || fail "the message does not name both places"
}

units() {
  local out=$1
  command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
  local root=$out/root
  # The units name /usr/bin/quillora; verify checks that the binary is there, so they are checked
  # with the unpacked tree's path, and their man pages are looked up in it too.
  local units=$out/units
  rm -rf "$units"
  mkdir -p "$units" "$out/units-run"
  chmod 700 "$out/units-run"
  for unit in "$root"/usr/lib/systemd/user/quillora.service \
              "$root"/usr/lib/systemd/system/quillora-system.service; do
    grep -q '^ExecStart=/usr/bin/quillora --start$' "$unit" || fail "$unit: unexpected ExecStart"
    sed "s|/usr/bin/quillora|$root/usr/bin/quillora|g" "$unit" >"$units/$(basename "$unit")"
  done
  export MANPATH=$root/usr/share/man
  # verify passes over an unknown or misspelt setting with a warning only: any output fails.
  local said
  said=$(systemd-analyze verify --generators=no "$units/quillora-system.service" 2>&1) ||
    { echo "$said"; fail "quillora-system.service does not verify"; }
  [ -z "$said" ] || { echo "$said"; fail "quillora-system.service: warnings"; }
  said=$(XDG_RUNTIME_DIR=$out/units-run systemd-analyze verify --user --generators=no \
           "$units/quillora.service" 2>&1) || { echo "$said"; fail "quillora.service does not verify"; }
  [ -z "$said" ] || { echo "$said"; fail "quillora.service: warnings"; }
}

run_lintian() {
  local out=$1
  command -v lintian >/dev/null || { echo "lintian is not installed"; exit 77; }
  local report
  # Exit status 2 or more is lintian's own failure; an error tag is "E:" whatever the status.
  report=$(lintian "$out/quillora.deb" 2>&1) || [ $? -lt 2 ] || { echo "$report"; fail "lintian failed"; }
  echo "$report"
  if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
}

case "$step" in
  build) build "$@" ;;
  serve) serve "$@" ;;
  lost) lost "$@" ;;
  units) units "$@" ;;
  lintian) run_lintian "$@" ;;
  *) fail "unknown step $step" ;;
esac
