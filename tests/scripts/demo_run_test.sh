#!/bin/sh
# `make run` as a new user starts it without a display: scripts/run.sh with a data folder given
# relative to the current folder (RUN_DIR=demo), stand-ins for the server, the profile maker and
# the client, and the real Xvnc. The stand-in client reports what it was given and what the X
# display lets in: a client without this run's cookie is refused, one with it is served, and the
# client's folders are absolute paths inside the data folder; the cookie is never on a command line.
# Usage: demo_run_test.sh REPOSITORY
set -eu
repo=${1:?repository}

for tool in Xvnc vncpasswd xauth xdpyinfo mcookie; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pellary-demo-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
build="$work/build"
mkdir -p "$build/server" "$build/app" "$work/home"

cat >"$build/server/archive-server" <<'EOF'
#!/bin/sh
cat >/dev/null
EOF
cat >"$build/app/pellary-demo-profile" <<'EOF'
#!/bin/sh
: >"$1"
EOF
# The display's number comes once the server accepts clients.
cat >"$build/app/pellary" <<'EOF'
#!/bin/sh
report=$PELLARY_TEST_REPORT
{
  echo "config=$XDG_CONFIG_HOME"
  echo "data=$XDG_DATA_HOME"
  echo "runtime=$XDG_RUNTIME_DIR"
  echo "display=$DISPLAY"
  echo "xauthority=${XAUTHORITY:-}"
  [ -n "${XAUTHORITY:-}" ] && echo "xauthority_mode=$(stat -c %a "$XAUTHORITY")"
  echo "with_cookie=$(xdpyinfo >/dev/null 2>&1 && echo admitted || echo refused)"
  # The cookie admits: the refusal below is the display's, not a display that is not there.
  echo "without_cookie=$(XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1 && echo admitted || echo refused)"
} >"$report"
EOF
chmod +x "$build/server/archive-server" "$build/app/pellary-demo-profile" "$build/app/pellary"

# Every local user reads a running program's command line: the xauth that run.sh finds first on
# PATH records its own before it hands over to the real one.
real_xauth=$(command -v xauth)
mkdir -p "$work/bin"
cat >"$work/bin/xauth" <<WRAPPER
#!/bin/sh
printf '%s\n' "\$*" >>"$work/xauth-args"
exec "$real_xauth" "\$@"
WRAPPER
chmod +x "$work/bin/xauth"

status=0
(
  cd "$work"
  env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY HOME="$work/home" PELLARY_PORT=1 PATH="$work/bin:$PATH" \
    PELLARY_TEST_REPORT="$work/report" \
    sh "$repo/scripts/run.sh" "$build" demo </dev/null >"$work/run.log" 2>&1
) || status=$?

fail=0
expect() {
  if ! grep -qx "$1" "$work/report" 2>/dev/null; then
    echo "FAIL: expected the line \"$1\""
    fail=1
  fi
}
if [ ! -f "$work/report" ]; then
  echo "FAIL: the client never started (run.sh ended with $status)"
  cat "$work/run.log"
  exit 1
fi
demo=$(cd "$work/demo" && pwd -P)
expect "config=$demo/config"
expect "data=$demo/share"
expect "runtime=$demo/runtime"
expect "xauthority=$demo/runtime/xauthority"
expect "xauthority_mode=600"
expect "with_cookie=admitted"
expect "without_cookie=refused"
# The cookie the display takes, from the file the client was given.
cookie=$("$real_xauth" -f "$demo/runtime/xauthority" list 2>/dev/null | awk 'NR == 1 { print $3 }')
if [ -z "$cookie" ]; then
  echo "FAIL: no cookie in $demo/runtime/xauthority"
  fail=1
elif [ ! -s "$work/xauth-args" ]; then
  echo "FAIL: run.sh never ran the xauth it finds on PATH"
  fail=1
elif grep -qF "$cookie" "$work/xauth-args"; then
  echo "FAIL: the cookie was on xauth's command line:"
  grep -F "$cookie" "$work/xauth-args"
  fail=1
fi
if [ $fail -ne 0 ]; then
  echo "--- report"
  cat "$work/report"
  echo "--- run.sh"
  cat "$work/run.log"
fi
exit $fail
