#!/bin/bash
# Runs a command (as a rule a Windows test under wine) against a native server on loopback.
#
#   with-native-server.sh SERVER [SERVER-ARGS...] -- COMMAND [ARGS...]
#
# SERVER is a native program that accepts "--port-file FILE", writes its port there once it
# listens, and runs until SIGTERM (the scripted reply server, the trade-server simulator). The
# command sees the port in ORVA_TEST_PORT and the trade address in ORVA_TEST_URL (https with a
# server given --tls). The script's
# status is the command's; a server that does not come up within 20 seconds fails it with 125.
set -u

server=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    server+=("$1")
    shift
done
if [ $# -eq 0 ] || [ ${#server[@]} -eq 0 ]; then
    echo "usage: $0 SERVER [SERVER-ARGS...] -- COMMAND [ARGS...]" >&2
    exit 2
fi
shift
if [ $# -eq 0 ]; then
    echo "usage: $0 SERVER [SERVER-ARGS...] -- COMMAND [ARGS...]" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orva-server.XXXXXX") || exit 125
port_file="$work/port"

"${server[@]}" --port-file "$port_file" &
server_pid=$!

stop_server() {
    if kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap 'stop_server; exit 130' INT TERM

waited=0
while [ ! -s "$port_file" ]; do
    if ! kill -0 "$server_pid" 2>/dev/null || [ "$waited" -ge 200 ]; then
        echo "$0: the server did not start" >&2
        stop_server
        exit 125
    fi
    sleep 0.1
    waited=$((waited + 1))
done

ORVA_TEST_PORT=$(head -n 1 "$port_file")
# A secure server is addressed by a name its certificate holds: the Windows client ignores an
# address in a certificate.
ORVA_TEST_URL="http://127.0.0.1:$ORVA_TEST_PORT/trade"
for arg in "${server[@]}"; do
    [ "$arg" = "--tls" ] && ORVA_TEST_URL="https://localhost:$ORVA_TEST_PORT/trade"
done
export ORVA_TEST_PORT ORVA_TEST_URL

"$@"
status=$?
stop_server
exit $status
