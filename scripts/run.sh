#!/bin/sh
# Starts the stand-in archive server with a demo enterprise for the client to log on to.
# Usage: scripts/run.sh BUILD_DIR DATA_DIR
set -eu
build=${1:?build folder}
data=${2:?data folder}
server="$build/server/archive-server"

mkdir -p "$data/server"
chmod 700 "$data"
login="$data/demo-login.txt"
if [ ! -f "$login" ]; then
  # A password of our own making for this machine's demo user, kept beside the data.
  umask 077
  pw=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  printf 'enterprise=DEMO\nuser=demo\npassword=%s\n' "$pw" >"$login"
fi
pw=$(sed -n 's/^password=//p' "$login")
port=${PELLARY_PORT:-8021}

cat <<MSG
Pellary: the stand-in archive server is starting with a demo enterprise.
  server     127.0.0.1:$port
  enterprise DEMO
  user id    demo
  password   (in $login)
  cabinets   Documents, Projects
The desktop window is not part of this build yet; the engine's sessions are exercised by 'make test'.
Press Ctrl-C to stop the server.
MSG

exec "$server" --data "$data/server" --port "$port" \
  --add-user "DEMO/demo:$pw" \
  --add-cabinet "DEMO/Documents:Office documents" \
  --add-cabinet "DEMO/Projects:Project files"
