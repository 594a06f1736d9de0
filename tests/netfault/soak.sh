#!/usr/bin/env bash
# A short soak over a faulty network: kravo-rooms in one network namespace, a kravo-bot process
# with several full clients in another, joined through two vde switches with a wirefilter between
# them (delay and jitter; this kernel has no netem) and nftables dropping a share of the packets
# both ways. Every bot must end with views that agree and no disagreement over five seconds.
# Every namespace, switch and process it made is removed on the way out, also on failure.
#
#   soak.sh KRAVO_ROOMS KRAVO_BOT [SECONDS] [BOTS] [DELAY_MS+JITTER_MS] [LOSS_PERCENT]
# Exit 77 (skipped) without root or without ip, nft, vde_switch, vde_plug, wirefilter, dpipe.
set -euo pipefail
ROOMS=$1
BOT=$2
SECONDS_RUN=${3:-30}
BOTS=${4:-4}
DELAY=${5:-40+10}
LOSS=${6:-3}

if [ "$(id -u)" -ne 0 ]; then echo "skipped: network namespaces need root"; exit 77; fi
for tool in ip nft vde_switch vde_plug wirefilter dpipe; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

TAG=kravonf$$
NS_S=${TAG}s
NS_C=${TAG}c
DIR=$(mktemp -d "/tmp/${TAG}.XXXXXX")
PIDS=()

cleanup() {
  local rc=$?
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for f in "$DIR"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$NS_S" 2>/dev/null || true
  ip netns del "$NS_C" 2>/dev/null || true
  if [ $rc -ne 0 ]; then
    echo "--- kravo-rooms"; tail -n 20 "$DIR/rooms.log" 2>/dev/null || true
    echo "--- kravo-bot"; tail -n 40 "$DIR/bot.log" 2>/dev/null || true
  fi
  rm -rf "$DIR"
  exit $rc
}
trap cleanup EXIT INT TERM

# One namespace per side, each with a tap on its own switch.
host() { # host NS ADDRESS SWITCH
  ip netns add "$1"
  ip netns exec "$1" vde_switch -tap tap0 -s "$DIR/$3" -p "$DIR/$3.pid" -d
  for _ in $(seq 50); do ip netns exec "$1" ip link show tap0 >/dev/null 2>&1 && break; sleep 0.1; done
  ip netns exec "$1" ip link set lo up
  ip netns exec "$1" ip addr add "$2/24" dev tap0
  ip netns exec "$1" ip link set tap0 up
}
host "$NS_S" 10.77.0.1 sws
host "$NS_C" 10.77.0.2 swc

# The wire between the switches delays each frame (both ways).
dpipe vde_plug "$DIR/sws" = wirefilter -d "$DELAY" = vde_plug "$DIR/swc" >"$DIR/wire.log" 2>&1 &
PIDS+=($!)

# Loss on the clients' side, in and out.
ip netns exec "$NS_C" nft -f - <<NFT
table inet kravonf {
  chain in { type filter hook input priority 0; policy accept; udp sport 5055 numgen random mod 100 < $LOSS drop; }
  chain out { type filter hook output priority 0; policy accept; udp dport 5055 numgen random mod 100 < $LOSS drop; }
}
NFT

ip netns exec "$NS_S" "$ROOMS" --port 5055 >"$DIR/rooms.log" 2>&1 &
PIDS+=($!)
sleep 0.3

ip netns exec "$NS_C" "$BOT" --online --play --server 10.77.0.1:5055 --bots "$BOTS" --seconds "$SECONDS_RUN" \
  >"$DIR/lines.json" 2>"$DIR/bot.log"

fail=0
lines=$(wc -l <"$DIR/lines.json")
[ "$lines" -eq "$BOTS" ] || { echo "expected $BOTS lines, got $lines"; fail=1; }
while IFS= read -r line; do
  bot=$(sed -n 's/.*"bot":\([0-9]*\).*/\1/p' <<<"$line")
  seen=$(sed -n 's/.*"players_seen":\([0-9]*\).*/\1/p' <<<"$line")
  longest=$(sed -n 's/.*"longest_disagreement_s":\([0-9.]*\).*/\1/p' <<<"$line")
  disagree=$(sed -n 's/.*"disagree_seconds":\([0-9.]*\).*/\1/p' <<<"$line")
  echo "bot $bot: players_seen $seen, disagree_seconds $disagree, longest_disagreement_s $longest"
  [ "${seen:-0}" -ge 2 ] || { echo "bot $bot played alone"; fail=1; }
  grep -q '"views_agree":true' <<<"$line" || { echo "bot $bot: views do not agree"; fail=1; }
  awk -v l="${longest:-99}" 'BEGIN { exit !(l <= 5) }' || { echo "bot $bot: a disagreement of $longest s"; fail=1; }
done <"$DIR/lines.json"
[ $fail -eq 0 ] && echo "soak: every view converged"
exit $fail
