#!/usr/bin/env bash
# The window and a stock Qt radio group (a11y_peer) under Orca, side by side
# and interleaved at the same load: per Down key, the method calls and
# signals on the accessibility bus, Orca's time from a focus event to its
# speech, and how many of seven items Orca names when the keys come DELAY ms
# apart. Each run has a D-Bus session, runtime folder, X server and Orca of
# its own (Orca in a process-ID namespace, so a screen reader of the user's
# own is neither seen nor touched). Run by hand, as root or with user
# namespaces, after building Project1, a11y_peer and makesample in BUILD_DIR:
#   bench/a11y_bench.sh BUILD_DIR [ROUNDS] [DELAY_MS]
set -euo pipefail

build=$(cd "$1" && pwd)
rounds=${2:-5}
delay=${3:-120}
keys=7
# name:program[:argument]; "select" is the stock group whose arrows select
# as they move, as the window's do.
programs=("window:$build/app/Project1" "peer:$build/bench/a11y_peer" "select:$build/bench/a11y_peer:--select")
sample=$build/tools/makesample/makesample

work=$(mktemp -d "${TMPDIR:-/tmp}/a11y-bench.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# One run: prints "name calls signals named focus_ms" for it.
one_run() {
  local name=$1 program=$2 argument=${3:-} dir
  dir=$(mktemp -d "$work/$name.XXXXXX")
  mkdir -p "$dir/run" "$dir/home" "$dir/folder"
  chmod 700 "$dir/run"
  "$sample" "$dir/folder/110.bmp"
  XDG_RUNTIME_DIR=$dir/run HOME=$dir/home XDG_CONFIG_HOME=$dir/home XDG_DATA_HOME=$dir/home \
  XDG_CACHE_HOME=$dir/home SPEECHD_ADDRESS=unix_socket:$dir/no-speech SPEECHD_CMD=/bin/false \
  QT_QPA_PLATFORM=xcb DIR=$dir PROGRAM=$program ARGUMENT=$argument KEYS=$keys DELAY=$delay \
    dbus-run-session -- bash -c '
      set -u
      exec 3>"$DIR/display"
      Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 & xvfb=$!
      exec 3>&-
      until [ -s "$DIR/display" ]; do sleep 0.05; done
      export DISPLAY=:$(cat "$DIR/display")
      openbox --sm-disable >/dev/null 2>&1 & wm=$!
      for p in IsEnabled ScreenReaderEnabled; do
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
          string:org.a11y.Status string:$p variant:boolean:true >/dev/null
      done
      bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | tr -d " ")
      ns=(unshare --pid --fork --kill-child --mount-proc)
      [ "$(id -u)" -eq 0 ] || ns+=(--map-current-user)
      # Orca logs to a terminal line by line, so that a kill loses nothing.
      "${ns[@]}" -- script -qfec "orca -u \"$DIR/prefs\" --debug-file /dev/tty" "$DIR/orca.log" \
        </dev/null >/dev/null 2>&1 & orca=$!
      sleep 4
      (cd "$DIR/folder" && exec "$PROGRAM" ${ARGUMENT:+"$ARGUMENT"}) >/dev/null 2>&1 & app=$!
      xdotool search --sync --name "^CopyRect   CopyMode\$" >/dev/null
      sleep 4
      dbus-monitor --address "$bus" >"$DIR/bus.log" 2>/dev/null & monitor=$!
      sleep 1
      date +%H:%M:%S.%N >"$DIR/keys-start"
      xdotool key --delay "$DELAY" $(for _ in $(seq "$KEYS"); do printf "Down "; done)
      sleep 3
      kill $monitor $app; wait $monitor $app 2>/dev/null
      kill -KILL $orca; wait $orca 2>/dev/null
      kill $wm; wait $wm 2>/dev/null
      kill $xvfb; wait $xvfb 2>/dev/null
    ' >/dev/null 2>&1 || true
  python3 - "$name" "$dir" "$keys" <<'PY'
import re, sys
name, d, keys = sys.argv[1], sys.argv[2], int(sys.argv[3])
bus = open(f"{d}/bus.log", errors="replace").read().splitlines()
calls = sum(1 for l in bus if l.startswith("method call") and "destination=org.freedesktop.DBus " not in l)
signals = sum(1 for l in bus if l.startswith("signal") and "NameAcquired" not in l and "NameLost" not in l)
start = open(f"{d}/keys-start").read().strip()[:15]
log = open(f"{d}/orca.log", errors="replace").read().splitlines()
def t(line):
    h, m, s = line[:15].split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)
t0 = t(start)
named, focus, pending, now = [], [], None, 0.0
for l in log:
    if re.match(r"\d\d:\d\d:\d\d\.\d+ - ", l):
        now = t(l)
    if now < t0:
        continue
    if "PROCESS OBJECT EVENT object:state-changed:focused" in l and "vvvvv" in l:
        pending = now
    m = re.search(r"SPEECH OUTPUT: '(cm\w+)\.'", l)
    if m:
        if not named or named[-1] != m.group(1):
            named.append(m.group(1))
        if pending is not None:
            focus.append((t(l) - pending) * 1000)
            pending = None
ms = sorted(focus)[len(focus) // 2] if focus else float("nan")
print(f"{name} {calls / keys:.0f} {signals / keys:.0f} {len(named)} {ms:.0f}")
PY
}

echo "# program calls/key signals/key named(of $keys) orca_focus_to_speech_ms(median)  delay=${delay}ms load=$(cut -d' ' -f1 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  for entry in "${programs[@]}"; do
    IFS=: read -r name program argument <<<"$entry"
    one_run "$name" "$program" "$argument"
  done
done
