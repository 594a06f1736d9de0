#!/usr/bin/env bash
# bench/rooms_load.sh CLIENTS DRIVERS SECONDS [RATE] [BURST_CALLS]
# One kravo-rooms and DRIVERS kravo-bot --online processes that share CLIENTS headless clients in
# rooms of 10 (each driver its own room prefix), RATE positions a second each (default 10) and a
# burst of BURST_CALLS batched calls a second (default 5). Prints every driver's JSON line
# ("driver" added) and the server's --stats-every 1 lines ("server" added) of the run.
# Builds into build/ first unless KRAVO_NO_BUILD=1. SERVER_CPUS / DRIVER_CPUS (taskset lists, e.g.
# 4 and 5-8) keep the server and the drivers on cores of their own, so that the server's figures
# are not the drivers' scheduling. SERVER_THREADS=N runs the server with --threads N; DRIVER_THREADS=T
# gives every driver T threads (default: the driver's own choice, one per 200 clients). With several
# serving threads, driver d enters through thread d mod N (each thread's port is an entry address of
# the region, as several servers are) and follows its rooms from there. SERVER_LOG=FILE keeps the
# server's log after the run (SERVER_LOG_LEVEL=warn keeps its warnings too); SERVER_BIN runs another
# kravo-rooms binary (default build/kravo-rooms), to compare two builds under one load.
# JOIN_SECONDS=S makes every driver start measuring S seconds after its start, every bot in or not,
# so that the drivers measure the same window (without it each driver starts once its own bots are in).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ $# -lt 3 ]; then
  echo "usage: bench/rooms_load.sh CLIENTS DRIVERS SECONDS [RATE] [BURST_CALLS]" >&2
  exit 2
fi
clients=$1 drivers=$2 seconds=$3 rate=${4:-10} burst=${5:-5}
[ "$drivers" -ge 1 ] && [ "$clients" -ge "$drivers" ] || { echo "rooms_load: need CLIENTS >= DRIVERS >= 1" >&2; exit 2; }
[ "${KRAVO_NO_BUILD:-0}" = 1 ] || cmake --build build --target kravo-rooms kravo-bot -j"$(nproc)" >/dev/null

# A UDP port nothing listens on.
port=${PORT:-}
if [ -z "$port" ]; then
  for p in $(seq 20000 64 28000 | shuf); do
    if [ -z "$(ss -Hlun "sport >= :$p and sport < :$((p + 64))" 2>/dev/null)" ]; then port=$p; break; fi
  done
fi

tmp=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

server_pin=() driver_pin=()
[ -n "${SERVER_CPUS:-}" ] && server_pin=(taskset -c "$SERVER_CPUS")
[ -n "${DRIVER_CPUS:-}" ] && driver_pin=(taskset -c "$DRIVER_CPUS")

KRAVO_LOG=${SERVER_LOG_LEVEL:-error} "${server_pin[@]}" "${SERVER_BIN:-build/kravo-rooms}" --port "$port" --bind 127.0.0.1 --max-clients-per-address 0 --stats-every 1 \
  --threads "${SERVER_THREADS:-1}" \
  2>"$tmp/server.log" &
server_pid=$!
sleep 0.5

per=$((clients / drivers))
pids=()
for d in $(seq 0 $((drivers - 1))); do
  n=$per
  [ "$d" -eq $((drivers - 1)) ] && n=$((clients - per * (drivers - 1)))
  rooms=$(((n + 9) / 10))
  entry=$((port + d % ${SERVER_THREADS:-1}))
  "${driver_pin[@]}" build/kravo-bot --online --server "127.0.0.1:$entry" --bots "$n" --rooms "$rooms" --seconds "$seconds" \
    --room-prefix "d$d-" --rate "$rate" --burst-calls "$burst" --threads "${DRIVER_THREADS:-0}" \
    --join-seconds "${JOIN_SECONDS:-0}" >"$tmp/driver$d.json" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

for d in $(seq 0 $((drivers - 1))); do
  sed "s/^{/{\"driver\":$d,/" "$tmp/driver$d.json"
done
grep '^{' "$tmp/server.log" | sed 's/^{/{"server":true,/' || true
if [ -n "${SERVER_LOG:-}" ]; then cp "$tmp/server.log" "$SERVER_LOG"; fi
exit $status
