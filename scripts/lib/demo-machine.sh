# Shared by scripts/demo and the tests' fixtures: a demo machine with the
# product installed as its installer leaves it. Needs $bin and $REMVEX_MACHINE.

say() { printf '%s\n' "$*"; }
host() { "$bin/winpath" -u "$1"; }

# The profile folder the machine made for this user, as the program names it: its one
# folder in C:\Users besides Public.
user_profile() {
  local folder name=Public
  for folder in "$(host 'C:\Users')"/*; do
    [ "${folder##*/}" = Public ] || { name=${folder##*/}; break; }
  done
  printf 'C:\\Users\\%s' "$name"
}

install_dir='C:\Program Files (x86)\Mervo'
start_menu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Mervo游戏浏览器'
uninstall_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Ziradiv'
product_pids=()

install_product() {
  "$bin/winpath" -u 'C:\' >/dev/null # makes the machine
  local profile; profile=$(user_profile)
  desktop_link="$profile\\Desktop\\Mervo游戏浏览器.lnk"
  quick_launch_link="$profile\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\Mervo游戏浏览器.lnk"
  config_dir="$profile\\AppData\\Roaming\\Ziradiv"

  local dir; dir=$(host "$install_dir")
  mkdir -p "$dir"/{games/classic,skins/default,locale/zh-CN}
  cp "$bin/Cleanout.exe" "$dir/Cleanout.exe"
  for exe in Ziradiv.exe Faultpost.exe Freshen.exe; do cp "$bin/product_standin" "$dir/$exe"; done
  printf 'game data\n' >"$dir/games/classic/chess.dat"
  printf 'game data\n' >"$dir/games/classic/go.dat"
  printf 'skin\n' >"$dir/skins/default/main.png"
  printf '[strings]\ntitle=Mervo游戏浏览器\n' >"$dir/locale/zh-CN/strings.ini"
  printf 'config\n' >"$dir/ziradiv.ini"
  # Enough game assets that the removing state stays on screen for a moment.
  mkdir -p "$dir/games/assets"
  (cd "$dir/games/assets" && seq -f 'tile%05g.dat' 1 6000 | xargs touch)

  mkdir -p "$(host "$start_menu")"
  printf 'shortcut\n' >"$(host "$desktop_link")"
  printf 'shortcut\n' >"$(host "$start_menu")/Mervo游戏浏览器.lnk"
  printf 'shortcut\n' >"$(host "$start_menu")/卸载 Mervo游戏浏览器.lnk"
  mkdir -p "$(dirname "$(host "$quick_launch_link")")"
  printf 'shortcut\n' >"$(host "$quick_launch_link")"

  "$bin/reg" import "$1" >/dev/null
  mkdir -p "$(host "$config_dir")/profiles"
  printf 'favourites\n' >"$(host "$config_dir")/profiles/default.json"
  "$bin/reg" add 'HKCU\Software\Ziradiv' /v ConfigPath /d "$config_dir" /f >/dev/null

  # Started outside this shell's jobs: the uninstaller kills them, and the shell
  # would report each as "Killed".
  for exe in Ziradiv.exe Faultpost.exe Freshen.exe; do
    product_pids+=("$(sh -c '"$1" </dev/null >/dev/null 2>&1 & echo $!' sh "$dir/$exe")")
  done
}

# Ends every process that runs a program from under $1 (the demo's own folder:
# the product's executables, the uninstaller and its temporary copy).
stop_programs_under() {
  local p exe pids=()
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case "$exe" in "$1"/*) pids+=("${p#/proc/}") ;; esac
  done
  [ ${#pids[@]} -eq 0 ] && return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  local i
  for i in $(seq 50); do
    kill -0 "${pids[@]}" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
}

registered_uninstaller() {
  "$bin/reg" query "$uninstall_key" /v UninstallString 2>/dev/null \
    | sed -n 's/^ *UninstallString *REG_[A-Z_]* *//p'
}

running_products() {
  local dir; dir=$(host "$install_dir")
  local n=0 exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case "$exe" in "$dir"/*.exe) n=$((n + 1)) ;; esac
  done
  echo "$n"
}

present() { [ -e "$(host "$1")" ] || [ -L "$(host "$1")" ] && echo present || echo gone; }
key_state() { "$bin/reg" query "$1" >/dev/null 2>&1 && echo present || echo gone; }
default_of() {
  local v; v=$("$bin/reg" query "$1" /ve 2>/dev/null | sed -n 's/^ *(Default) *REG_[A-Z_]* *//p') || true
  "$bin/reg" query "$1" /ve >/dev/null 2>&1 && echo "\"$v\"" || echo "none"
}

# One line per footprint row: what it is, and its state.
inventory() {
  printf '%-58s\t%s\n' "install directory $install_dir" "$(present "$install_dir")"
  printf '%-58s\t%s\n' "running product executables" "$(running_products)"
  printf '%-58s\t%s\n' "desktop shortcut" "$(present "$desktop_link")"
  printf '%-58s\t%s\n' "Start-menu folder" "$(present "$start_menu")"
  printf '%-58s\t%s\n' "Quick Launch shortcut" "$(present "$quick_launch_link")"
  printf '%-58s\t%s\n' "uninstall registration" "$(key_state "$uninstall_key")"
  for k in Ziradiv RerivorUDI geMervo; do
    printf '%-58s\t%s\n' "class key HKLM\\SOFTWARE\\Classes\\$k" "$(key_state "HKLM\\SOFTWARE\\Classes\\$k")"
  done
  for c in http https htmlfile; do
    printf '%-58s\t%s\n' "verb key HKLM\\SOFTWARE\\Classes\\$c\\shell\\Ziradiv" "$(key_state "HKLM\\SOFTWARE\\Classes\\$c\\shell\\Ziradiv")"
    printf '%-58s\t%s\n' "default verb of HKLM\\SOFTWARE\\Classes\\$c\\shell" "$(default_of "HKLM\\SOFTWARE\\Classes\\$c\\shell")"
  done
  printf '%-58s\t%s\n' "per-user key HKCU\\Software\\Ziradiv" "$(key_state 'HKCU\Software\Ziradiv')"
  printf '%-58s\t%s\n' "personal data $config_dir" "$(present "$config_dir")"
  printf '%-58s\t%s\n' "temporary copy in the temp folder" "$(present "$(user_profile)\\AppData\\Local\\Temp\\Cleanout.exe")"
}

diff_inventory() {
  paste -d'|' "$1" "$2" | while IFS='|' read -r before after; do
    # Label and state part at the tab: a label may be longer than its column.
    local what=${before%%$'\t'*} was=${before#*$'\t'} now=${after#*$'\t'}
    what=${what%"${what##*[! ]}"}
    case "$was|$now" in
      "$now|$now") say "stayed: $what ($now)" ;;
      *"|gone" | *"|0" | *"|none" | *'|"(value not set)"') say "went:   $what ($was -> $now)" ;;
      *) say "left:   $what ($was -> $now)" ;;
    esac
  done
}

report_handover() {
  local log=$REMVEX_CALL_LOG registered registered_pid
  registered=$(grep -m1 "" "$out/processes.txt" 2>/dev/null || true)
  registered_pid=$(sed -n 's/.*pid=\([0-9]*\).*/\1/p' <<<"$registered")
  say "registered copy (pid $registered_pid): exit code $(sed 's/.*exit=\([-0-9]*\).*/\1/' <<<"$registered"), ran $(sed 's/.*ended_ms=\([0-9.]*\).*/\1/' <<<"$registered") ms from start to exit (it waits at most 1000 ms)"
  local pid code
  for pid in $(cut -f1 "$log" | sort -u); do
    [ "$pid" = "$registered_pid" ] && continue
    grep -q "^$pid"$'\t'"OpenSemaphoreW" "$log" || continue
    code=$(awk -F'\t' -v p="$pid" '$1 == p && $2 == "ExitProcess" {print $3}' "$log")
    say "temporary copy  (pid $pid): exit code ${code:-still running}"
  done
  if grep -q $'\tReleaseSemaphore\t' "$log"; then
    say "the temporary copy confirmed the hand-over through the semaphore \"Ziradiv.Uninstall\""
  else
    say "the hand-over was not confirmed: the registered copy waited its full 1000 ms"
  fi
}

# A stand-in for the browser, first on PATH: it records the address it was asked
# to open (the demo machine's feedback host is not a real site).
use_browser_stand_in() {
  mkdir -p "$out/browser"
  # The path goes in single-quoted, so that whatever it holds stays text.
  local file="$out/opened-url.txt"
  file="'${file//\'/\'\\\'\'}'"
  {
    printf '#!/bin/sh\n'
    printf 'printf "%%s\\n" "$1" >>%s\n' "$file"
  } >"$out/browser/xdg-open"
  chmod +x "$out/browser/xdg-open"
  export PATH="$out/browser:$PATH"
}

# Colours of one row of the window, e.g. "F8FEFA" when it is all background.
row_colours() {
  import -window "$1" -depth 8 png:- 2>/dev/null \
    | convert png:- -crop "${2}x1+0+${3}" +repage -format '%c' histogram:info:- 2>/dev/null \
    | sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p' | sort -u | tr '\n' ' '
}

# Waits until the row is no longer plain background (the check box has appeared).
wait_for_ink() {
  local i
  for i in $(seq 400); do
    [ "$(row_colours "$1" "$2" "$3")" != "F8FEFA " ] && return 0
    sleep 0.05
  done
  return 1
}

# The uninstaller under procwatch, in the background; its pid in $watcher_pid.
watcher_pid=
start_watched() {
  LANG=C.UTF-8 "$bin/procwatch" -o "$out/processes.txt" -- "$1" &
  watcher_pid=$!
}

# Waits up to $1 tenths of a second for the watched uninstaller to end.
watched_ends_within() {
  local i
  for i in $(seq "$1"); do
    kill -0 "$watcher_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$watcher_pid" 2>/dev/null
}

# Stops the watched uninstaller: procwatch passes the signal on to every process
# of its tree.
stop_watched() {
  [ -n "$watcher_pid" ] || return 0
  if kill -0 "$watcher_pid" 2>/dev/null; then
    kill -TERM "$watcher_pid" 2>/dev/null || true
    watched_ends_within 50 || kill -KILL "$watcher_pid" 2>/dev/null || true
  fi
  wait "$watcher_pid" 2>/dev/null || true
  watcher_pid=
}

# Closes the dialog as a person would with the keyboard: focus, then Alt+F4, as
# real key events (the toolkit ignores keys sent to a window directly), and
# waits until the uninstaller has ended.
close_dialog() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4 2>/dev/null || true
  watched_ends_within 100
}

# Runs the uninstaller under Xvfb and clicks through as a person would:
# uninstall, tick the box, finish. Screenshots of each state go to $out.
# Fails when the dialog does not appear or does not reach its finished state.
run_auto() {
  . "$here/scripts/lib/xvfb.sh"
  start_xvfb
  start_watched "$1"
  local wid
  wid=$(timeout 30 xdotool search --sync --onlyvisible --classname '^Cleanout\.exe$' | head -n1) || true
  if [ -z "$wid" ]; then
    say "the dialog did not appear within 30 s (see \"When the dialog does not appear\" in README.md)"
    stop_watched
    stop_xvfb
    return 1
  fi
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  local cx=$((WIDTH / 2)) cy=$((HEIGHT / 2)) box_y=$((HEIGHT * 65 / 200)) result=0
  for _ in $(seq 100); do # painted: the corner shows the background colour
    [ "$(row_colours "$wid" 4 2)" = "F8FEFA " ] && break
    sleep 0.05
  done
  import -window "$wid" -depth 8 "$out/1-ready.png"
  say "screenshot, ready state:      $out/1-ready.png"
  xdotool mousemove --window "$wid" "$cx" "$cy" click 1
  import -window "$wid" -depth 8 "$out/2-removing.png"
  if wait_for_ink "$wid" "$WIDTH" "$box_y"; then
    sleep 0.2
    import -window "$wid" -depth 8 "$out/3-finished.png"
    say "screenshot, removing state:   $out/2-removing.png (taken right after the click)"
    say "screenshot, finished state:   $out/3-finished.png"
    xdotool mousemove --window "$wid" "$cx" "$box_y" click 1
    sleep 0.3
    import -window "$wid" -depth 8 "$out/4-box-ticked.png"
    say "screenshot, box ticked:       $out/4-box-ticked.png"
    xdotool mousemove --window "$wid" "$cx" "$cy" click 1
    if ! watched_ends_within 300; then
      say "the uninstaller did not end after the finish click; stopping it"
      result=1
    fi
  else
    say "the finished state did not appear; closing the dialog with Alt+F4"
    if close_dialog "$wid"; then
      say "the dialog closed"
    else
      say "the dialog did not close; stopping the uninstaller"
    fi
    result=1
  fi
  stop_watched
  stop_xvfb
  return "$result"
}
