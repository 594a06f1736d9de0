#!/usr/bin/env bash
# The room server's cost of a spectator and of recording, beside the same room without, and what a
# recording weighs and replays at. For each mode (alone, spectator, record, both) one kravo-rooms,
# BOTS kravo-bot --online --play clients for SECONDS (same seed), and the server's figures from its
# last --stats-every line; then the recording replayed headless.
#   bench/watch_cost.sh [BOTS] [SECONDS]        (build/ must hold kravo-rooms and kravo-bot)
# Prints one JSON line per mode: {"mode":…,"bots":n,"seconds":s,"server_cpu_s":…,"bytes_out_per_s":…,
# "recording_bytes":…,"bytes_per_player_minute":…,"replay_speed_x":…}
set -euo pipefail
BOTS=${1:-4}
SECONDS_PLAYED=${2:-60}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=${BUILD:-$ROOT/build}
PORT=${PORT:-42500}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for mode in alone spectator record both; do
  rec=()
  [[ $mode == record || $mode == both ]] && rec=(--record "$WORK/$mode")
  "$B/kravo-rooms" --port "$PORT" --bind 127.0.0.1 --stats-every 1 "${rec[@]}" 2>"$WORK/$mode.stats" &
  rooms=$!
  sleep 0.3
  spec=
  if [[ $mode == spectator || $mode == both ]]; then
    "$B/kravo-bot" --online --spectate '*' --server "127.0.0.1:$PORT" --seconds $((SECONDS_PLAYED + 15)) \
      >"$WORK/$mode.spec" 2>/dev/null &
    spec=$!
  fi
  "$B/kravo-bot" --online --play --server "127.0.0.1:$PORT" --bots "$BOTS" --seconds "$SECONDS_PLAYED" --seed 3 \
    >"$WORK/$mode.play" 2>/dev/null
  [[ -n $spec ]] && wait "$spec"
  sleep 1.2
  kill "$rooms"; wait "$rooms" || true
  file=$(ls "$WORK/$mode"/*.kravorec 2>/dev/null | head -1 || true)
  size=0; speed=null
  if [[ -n $file ]]; then
    size=$(stat -c %s "$file")
    speed=$("$B/kravo-bot" --replay "$file" 2>/dev/null | python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["speed_x"])')
  fi
  python3 - "$mode" "$BOTS" "$SECONDS_PLAYED" "$size" "$speed" "$WORK/$mode.stats" <<'PY'
import json, sys
mode, bots, seconds, size, speed, stats = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
lines = [json.loads(l) for l in open(stats) if l.startswith("{")]
last = lines[-1] if lines else {}
out = {"mode": mode, "bots": bots, "seconds": seconds, "server_cpu_s": last.get("cpu_s"),
       "bytes_out_per_s": round(sum(l.get("bytes_out_per_s", 0) for l in lines) / max(len(lines), 1)),
       "recording_bytes": size,
       "bytes_per_player_minute": round(size / (bots * seconds / 60)) if size else None,
       "replay_speed_x": None if speed == "null" else float(speed)}
print(json.dumps(out))
PY
done
