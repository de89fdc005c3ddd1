#!/bin/sh
# Starts the stand-in archive server with a demo enterprise and the desktop client logged on to it.
# Usage: scripts/run.sh BUILD_DIR DATA_DIR
# The client keeps its files under DATA_DIR (its XDG folders); without a display it runs inside a
# VNC server bound to loopback. Ctrl-C ends everything.
set -eu
build=${1:?build folder}
data=${2:?data folder}
server="$build/server/archive-server"
client="$build/app/pellary"
make_profile="$build/app/pellary-demo-profile"

# The client takes its folders from XDG variables, which count only when absolute: a relative data
# folder would send the demo to the user's real ones.
mkdir -p "$data"
data=$(cd "$data" && pwd -P)
mkdir -p "$data/server"
chmod 700 "$data"
login="$data/demo-login.txt"
if [ ! -f "$login" ]; then
  # A password of our own making for this machine's demo user, kept beside the data.
  (
    umask 077
    pw=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    printf 'enterprise=DEMO\nuser=demo\npassword=%s\n' "$pw" >"$login"
  )
fi
pw=$(sed -n 's/^password=//p' "$login")
port=${PELLARY_PORT:-8021}

# The client's own folders, so that a demo never touches the user's real profile.
export XDG_CONFIG_HOME="$data/config" XDG_DATA_HOME="$data/share" XDG_RUNTIME_DIR="$data/runtime"
export XDG_CONFIG_DIRS="$data/config-dirs"
mkdir -p "$XDG_CONFIG_HOME/Pellary" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_DIRS"
chmod 700 "$XDG_CONFIG_HOME" "$XDG_CONFIG_HOME/Pellary" "$XDG_RUNTIME_DIR"
profile="$XDG_CONFIG_HOME/Pellary/pellary.ini"
if [ ! -f "$profile" ]; then
  "$make_profile" "$profile" "$login" 127.0.0.1 "$port"
fi

pids=""
cleanup() {
  trap - INT TERM EXIT
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A first demo finds a few archived files: folders, versions, a mark, a discard date near.
set --
if [ ! -f "$data/server/catalogue.db" ]; then
  mkdir -p "$data/seed"
  printf 'Welcome to the Pellary demo.\nArchive files by dragging them onto a cabinet.\n' > "$data/seed/welcome.txt"
  printf 'Quarterly summary\n=================\nAll figures are made up.\n' > "$data/seed/summary.txt"
  printf 'Plan: archive, retrieve, restore.\n' > "$data/seed/plan.txt"
  soon=$(date -d '+10 days' +%Y%m%d)
  set -- --add-file "DEMO/Documents:welcome.txt=$data/seed/welcome.txt" \
    --add-file "DEMO/Documents:letters\\welcome.txt=$data/seed/welcome.txt;versions=3" \
    --add-file "DEMO/Documents:reports\\2026\\summary.txt=$data/seed/summary.txt;discard=$soon;sret=P" \
    --add-file "DEMO/Projects:plans\\plan.txt=$data/seed/plan.txt"
fi

# The password reaches the server on its standard input, never on a command line that ps shows;
# its trace of every command and reply goes to a file, not over this terminal.
printf '%s\n' "$pw" | "$server" --data "$data/server" --port "$port" \
  --add-user-password-file "DEMO/demo:-" \
  --add-cabinet "DEMO/Documents:Office documents" \
  --cabinet-option "DEMO/Documents:keeppath=ON" \
  --add-cabinet "DEMO/Projects:Project files" "$@" >"$data/server.log" &
pids="$pids $!"

cat <<MSG
Pellary: the stand-in archive server runs with a demo enterprise.
  server     127.0.0.1:$port
  enterprise DEMO
  user id    demo
  password   (in $login)
  cabinets   Documents, Projects
  profile    $profile
  server log $data/server.log
MSG

client_args=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No display here: a VNC server that only this machine can reach, asking for a password made
  # for this run, and the client inside it. There is no window manager to move or resize it: it
  # fills the screen. The X display itself takes only clients holding this run's cookie (its
  # socket is open to every local user), and none over TCP.
  xauthority="$data/runtime/xauthority"
  cookie=$(mcookie)
  (
    umask 077
    rm -f "$xauthority"
    # The server reads every cookie of the file, whatever display it names: the display is not
    # known before the server has chosen it. The cookie reaches xauth on its standard input, as
    # the password reaches the server: a command line is there for every local user to read.
    printf 'add :0 . %s\n' "$cookie" | xauth -q -f "$xauthority" source -
  )
  vncpw_text="$data/vnc-password.txt"
  vncpw_file="$data/runtime/vnc-passwd"
  (
    umask 077
    od -An -N6 -tx1 /dev/urandom | tr -d ' \n' | cut -c1-8 >"$vncpw_text"
    vncpasswd -f <"$vncpw_text" >"$vncpw_file"
  )
  fifo="$data/runtime/vnc-display"
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvnc -displayfd 3 -auth "$xauthority" -nolisten tcp -localhost -SecurityTypes VncAuth \
    -PasswordFile "$vncpw_file" -geometry 1280x800 -depth 24 3>"$fifo" >"$data/runtime/xvnc.log" 2>&1 &
  pids="$pids $!"
  read -r display <"$fifo"
  rm -f "$fifo"
  # The client finds the cookie by the display's number.
  printf 'add :%s . %s\n' "$display" "$cookie" | xauth -q -f "$xauthority" source -
  [ "$display" = 0 ] || xauth -q -f "$xauthority" remove :0
  export DISPLAY=":$display" XAUTHORITY="$xauthority"
  client_args="-qwindowgeometry 1280x800+0+0"
  echo "  display    none here: connect a VNC viewer to 127.0.0.1:$((5900 + display))" \
    "(from another machine: ssh -L $((5900 + display)):127.0.0.1:$((5900 + display)) this-host)"
  echo "  VNC password (in $vncpw_text)"
fi
echo "Press Ctrl-C to stop."

# shellcheck disable=SC2086
QT_QPA_PLATFORM=xcb "$client" $client_args &
client_pid=$!
pids="$pids $client_pid"
# Closing the window ends the demo as Ctrl-C does.
wait "$client_pid" || true
