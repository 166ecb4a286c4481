#!/usr/bin/env bash
# Desktop smoke test: starts the program without arguments on a virtual X display that has a
# tray host, checks that its tray icon appears and draws, opens the tray menu, shows the window
# through "Show Window", and ends the program through the menu's "Quit", expecting status 0.
#
#   tests/ui/smoke_desktop.sh <path to orva-tesk> [folder for screenshots]
#
# Needs Xvfb, tint2, xdotool and xprop (scripts/setup-deps --test installs them); without them
# it reports a skip (exit status 77). Every wait is bounded, and only the processes started
# here are ended, by their process ids.
set -uo pipefail

app=${1:?usage: smoke_desktop.sh <orva-tesk> [screenshot folder]}
shots=${2:-}

for tool in Xvfb tint2 xdotool xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/setup-deps --test installs the desktop test tools)"
    exit 77
  fi
done
if [[ ! -x "$app" ]]; then
  echo "FAIL: $app is not an executable"
  exit 1
fi
import_tool=$(command -v import || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/orva-smoke.XXXXXX")
pids=()     # helpers started here, ended at exit
app_pid=""  # the program, until it has been waited for

cleanup() {
  local pid
  [[ -n "$app_pid" ]] && pids+=("$app_pid")
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  # Give them a moment to go, then make sure.
  for _ in $(seq 20); do
    local alive=0
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null && alive=1
    done
    ((alive)) || break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do
    [[ -f "$log" ]] || continue
    echo "---- $(basename "$log")"
    tail -n 40 "$log"
  done
  exit 1
}

# wait_until <seconds> <command...>: polls the command until it succeeds or time runs out.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}

shot() {
  [[ -n "$shots" && -n "$import_tool" ]] || return 0
  mkdir -p "$shots"
  "$import_tool" -window "${2:-root}" "$shots/$1.png" 2>/dev/null || true
}

# A virtual display on a free number, and a tray host on it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -wr -noreset -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_until 15 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS  # the XEmbed tray of tint2, not a D-Bus one

# tint2 waits for a window manager's desktop properties before it starts.
xprop -root -f _NET_NUMBER_OF_DESKTOPS 32c -set _NET_NUMBER_OF_DESKTOPS 1
xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 0
cat >"$work/tint2rc" <<'EOF'
panel_items = S
panel_position = top right horizontal
panel_size = 200 32
systray_padding = 4 2 4
systray_icon_size = 24
EOF
tint2 -c "$work/tint2rc" >"$work/tint2.log" 2>&1 &
pids+=($!)
wait_until 15 grep -q "systray started" "$work/tint2.log" || fail "tint2 did not start its tray"

# A private home with one project, so the program starts hidden in the tray.
home="$work/home"
mkdir -p "$home/.local/share/orva-tesk" "$home/.config" "$home/project" "$work/runtime"
chmod 700 "$work/runtime"
printf '{"projects":[{"name":"smoke","path":"%s","telegramBotToken":"123:ABC","telegramUserId":"42"}]}' \
  "$home/project" >"$home/.local/share/orva-tesk/settings.prod.json"

HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/runtime" \
  ORVA_TESK_KEYCHAIN=off ORVA_TESK_SERVICE_API=http://127.0.0.1:9 ORVA_TESK_TELEGRAM_API=http://127.0.0.1:9 \
  QT_QPA_PLATFORM=xcb "$app" >"$work/app.log" 2>&1 &
app_pid=$!

wait_until 20 grep -q "\[Tray\] Menu set successfully" "$work/app.log" || fail "the tray menu was not set"
visible_windows() { xdotool search --onlyvisible --classname orva-tesk 2>/dev/null; }
wait_until 10 test -n "$(visible_windows)" || fail "no tray icon appeared"
icon=$(visible_windows | head -n1)
eval "$(xdotool getwindowgeometry --shell "$icon")"
echo "tray icon: window $icon at $X,$Y size ${WIDTH}x$HEIGHT"
((WIDTH > 0 && HEIGHT > 0)) || fail "the tray icon has no size"
icon_x=$((X + WIDTH / 2))
icon_y=$((Y + HEIGHT / 2))
shot 1-tray
if [[ -n "$import_tool" ]]; then
  colours=$("$import_tool" -window "$icon" -format '%k' info: 2>/dev/null || echo 0)
  ((colours > 4)) || fail "the tray icon is blank ($colours colours)"
fi

count_windows() { visible_windows | wc -l; }
menu_opens() { (($(count_windows) > $1)); }

# Right button: the menu opens. Escape closes it.
before=$(count_windows)
xdotool mousemove "$icon_x" "$icon_y" click 3
wait_until 5 menu_opens "$before" || fail "the tray menu did not open on the right button"
shot 2-tray-menu
xdotool key Escape
wait_until 5 test "$(count_windows)" -eq "$before" || fail "the tray menu did not close"

# Left button opens it too; "Show Window" is the fourth item from the bottom.
xdotool mousemove "$icon_x" "$icon_y" click 1
wait_until 5 menu_opens "$before" || fail "the tray menu did not open on the left button"
xdotool key Up Up Up Up Return
window_shown() {
  local w
  for w in $(visible_windows); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    ((WIDTH >= 300 && HEIGHT >= 400)) && return 0
  done
  return 1
}
wait_until 5 window_shown || fail "\"Show Window\" did not show the window"
sleep 0.5  # let it paint before the picture
shot 3-window

# "Quit" is the last item: the program ends with status 0.
before=$(count_windows)
xdotool mousemove "$icon_x" "$icon_y" click 3
wait_until 5 menu_opens "$before" || fail "the tray menu did not open over the window"
xdotool key Up Return
# An ended child stays a zombie until waited for, so kill -0 cannot tell; ps can.
ended() {
  local state
  state=$(ps -o stat= -p "$app_pid" 2>/dev/null)
  [[ -z "$state" || "$state" == Z* ]]
}
wait_until 20 ended || fail "the program did not end after \"Quit\""
wait "$app_pid"
status=$?
app_pid=""
((status == 0)) || fail "the program ended with status $status"
grep -q "\[Init\] Tray initialized" "$work/app.log" || fail "start-up did not finish"
echo "PASS: tray icon shown, menu opened, window shown, quit with status 0"
