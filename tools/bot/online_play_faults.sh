#!/usr/bin/env bash
# Measures kravo-bot --online --play over a faulty network, between network namespaces it makes
# and removes: kravo-rooms in one, the bots in another behind two vde switches and a wirefilter
# (delay, jitter), nftables for loss, and for a cut one more bot in a namespace of its own whose
# link is dropped for a while. Prints every bot's JSON line, then one summary line.
#
#   online_play_faults.sh CONDITION [BOTS] [SECONDS] [CORES]
#     CONDITION: none | delay (150 ± 50 ms round trip) | loss (5 %) | cut (one bot cut for 15 s
#                from second 60) | steady300 (300 ms round trip)
#     CORES: taskset list for the bots (default: no pinning); BUSY=1 adds a busy loop on it.
# Needs root, ip, nft, vde_switch, vde_plug, wirefilter, dpipe; run from the repository.
set -euo pipefail
COND=${1:?condition}
BOTS=${2:-10}
SECS=${3:-300}
CORES=${4:-}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ROOMS=${ROOMS:-$ROOT/build/kravo-rooms}
BOT=${BOT:-$ROOT/build/kravo-bot}
export KRAVO_DATA=${KRAVO_DATA:-$ROOT/data}
TAG=${TAG:-k29m$$}
DIR=$(mktemp -d "/tmp/${TAG}.XXXXXX")
PIDS=()
PIN=()
[ -n "$CORES" ] && PIN=(taskset -c "$CORES")

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for f in "$DIR"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "${TAG}s" "${TAG}c" "${TAG}d"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$DIR"
}
trap cleanup EXIT INT TERM

DELAY=0
LOSS=0
case $COND in
  none) ;;
  delay) DELAY=75+25 ;;
  steady300) DELAY=150 ;;
  loss) LOSS=5 ;;
  cut) ;;
  *) echo "unknown condition $COND" >&2; exit 2 ;;
esac

ip netns add "${TAG}s"
ip netns add "${TAG}c"
for side in s c; do
  ip netns exec "${TAG}$side" vde_switch -tap tap0 -s "$DIR/sw$side" -p "$DIR/sw$side.pid" -d
  for _ in $(seq 50); do ip netns exec "${TAG}$side" ip link show tap0 >/dev/null 2>&1 && break; sleep 0.1; done
done
ip netns exec "${TAG}s" sh -c 'ip link set lo up; ip addr add 10.78.0.1/24 dev tap0; ip link set tap0 up'
ip netns exec "${TAG}c" sh -c 'ip link set lo up; ip addr add 10.78.0.2/24 dev tap0; ip link set tap0 up'
if [ "$DELAY" != 0 ]; then
  dpipe vde_plug "$DIR/sws" = wirefilter -d "$DELAY" = vde_plug "$DIR/swc" >"$DIR/wire.log" 2>&1 &
else
  dpipe vde_plug "$DIR/sws" = wirefilter = vde_plug "$DIR/swc" >"$DIR/wire.log" 2>&1 &
fi
PIDS+=($!)
if [ "$LOSS" != 0 ]; then
  ip netns exec "${TAG}c" nft -f - <<NFT
table inet loss {
  chain in { type filter hook input priority 0; policy accept; udp sport 5055 numgen random mod 100 < $LOSS drop; }
  chain out { type filter hook output priority 0; policy accept; udp dport 5055 numgen random mod 100 < $LOSS drop; }
}
NFT
fi
MAIN=$BOTS
if [ "$COND" = cut ]; then
  # The bot to cut sits alone, on a veth straight to the server's namespace.
  MAIN=$((BOTS - 1))
  ip netns add "${TAG}d"
  ip link add "${TAG}a" type veth peer name "${TAG}b"
  ip link set "${TAG}a" netns "${TAG}s"
  ip link set "${TAG}b" netns "${TAG}d"
  ip netns exec "${TAG}s" sh -c "ip addr add 10.79.0.1/24 dev ${TAG}a; ip link set ${TAG}a up"
  ip netns exec "${TAG}d" sh -c "ip link set lo up; ip addr add 10.79.0.2/24 dev ${TAG}b; ip link set ${TAG}b up"
fi
if [ "${BUSY:-0}" = 1 ] && [ -n "$CORES" ]; then
  taskset -c "$CORES" sh -c 'while :; do :; done' &
  PIDS+=($!)
fi

ip netns exec "${TAG}s" "$ROOMS" --port 5055 >"$DIR/rooms.log" 2>&1 &
PIDS+=($!)
sleep 0.3
start=$(date +%s.%N)
ip netns exec "${TAG}c" "${PIN[@]}" "$BOT" --online --play --server 10.78.0.1:5055 --bots "$MAIN" --seconds "$SECS" \
  >"$DIR/main.json" 2>"$DIR/main.log" &
MAIN_PID=$!
if [ "$COND" = cut ]; then
  sleep 5
  ip netns exec "${TAG}d" "${PIN[@]}" "$BOT" --online --play --server 10.79.0.1:5055 --bots 1 --seconds "$((SECS - 5))" \
    >"$DIR/cut.json" 2>"$DIR/cut.log" &
  CUT_PID=$!
  sleep 55
  ip netns exec "${TAG}d" nft -f - <<'NFT'
table inet cut {
  chain in { type filter hook input priority 0; policy drop; }
  chain out { type filter hook output priority 0; policy drop; }
}
NFT
  cut_at=$(echo "$(date +%s.%N) - $start - 5" | bc)
  sleep 15
  ip netns exec "${TAG}d" nft delete table inet cut
  back_at=$(echo "$(date +%s.%N) - $start - 5" | bc)
  echo "cut bot: link cut at ${cut_at}s and back at ${back_at}s of its run" >&2
  wait "$CUT_PID" || true
fi
wait "$MAIN_PID" || true
cat "$DIR/main.json"; [ -f "$DIR/cut.json" ] && cat "$DIR/cut.json"
python3 - "$COND" "$DIR/main.json" "$DIR/cut.json" "${back_at:-0}" <<'PY'
import json, sys
cond, main, cut, back = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
lines = [json.loads(l) for l in open(main) if l.strip()]
try:
    cut_lines = [json.loads(l) for l in open(cut) if l.strip()]
except FileNotFoundError:
    cut_lines = []
allb = lines + cut_lines
summary = {
    "condition": cond, "bots": len(allb),
    "views_agree": sum(1 for b in allb if b["views_agree"]),
    "max_longest_disagreement_s": max((b["longest_disagreement_s"] for b in allb), default=0),
    "max_disagree_seconds": max((b["disagree_seconds"] for b in allb), default=0),
    "master_changes_max": max((b["master_changes"] for b in lines), default=0),
    "max_down_bytes_per_s": max((b["down_bytes_per_s"] for b in allb), default=0),
    "rooms": sorted({b["room"] for b in allb}),
}
if cut_lines:
    rj = cut_lines[0]["rejoins"]
    summary["cut_bot_rejoins"] = rj
    summary["reconnect_after_link_back_s"] = round(rj[0][0] - back, 1) if rj else None
print(json.dumps(summary))
PY
