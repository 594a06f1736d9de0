#!/usr/bin/env python3
"""Plays offline matches for a range of seeds in parallel and prints, per AI personality, the
medians of the figures that show whether each one plays its character.

    tools/bot/personality_table.py --bot build/kravo-bot --seeds 1-20 --jobs 6 --seconds 1800
    tools/bot/personality_table.py --seeds 1-20 --difficulty easy --novice

Each match is `kravo-bot --offline --until-win --seconds S --seed N --lord-details` (with
`--difficulty D` and `--novice` when given); the first output line is the match's JSON line, the
rest one line per lord. The summary line gives the matches with a winner, the local brain's wins
and median life, and the AI lords' median peak army.
"""
import argparse
import json
import statistics
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def parse_seeds(text):
    seeds = []
    for part in text.split(","):
        if "-" in part:
            lo, hi = part.split("-")
            seeds.extend(range(int(lo), int(hi) + 1))
        else:
            seeds.append(int(part))
    return seeds


def play(bot, seed, seconds, difficulty, novice):
    command = [bot, "--offline", "--until-win", "--seconds", str(seconds), "--seed", str(seed), "--lord-details",
               "--difficulty", difficulty]
    if novice:
        command.append("--novice")
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()
    return json.loads(out[0]), [json.loads(line) for line in out[1:] if line.strip()]


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bot", default="build/kravo-bot")
    ap.add_argument("--seeds", default="1-20")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--seconds", type=float, default=1800)
    ap.add_argument("--difficulty", default="normal", choices=["easy", "normal", "hard"])
    ap.add_argument("--novice", action="store_true", help="the local lord plays as a newcomer")
    args = ap.parse_args()
    seeds = parse_seeds(args.seeds)
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(lambda s: play(args.bot, s, args.seconds, args.difficulty, args.novice), seeds))

    winners = sum(1 for m, _ in results if m["winner"])
    local_wins = 0
    by_personality = {}
    for match, lords in results:
        local = next(l for l in match["lords"] if l["local"])
        if match["winner"] and match["local_alive"] and match["winner"] == local["name"]:
            local_wins += 1
        for main_line, detail in zip(match["lords"], lords):
            key = main_line["personality"] or "local brain"
            by_personality.setdefault(key, []).append((main_line, detail))

    local_alive = median([next(l for l in m["lords"] if l["local"])["alive_s"] for m, _ in results])
    ai_peak = median([l["peak_army"] for m, _ in results for l in m["lords"] if not l["local"]])
    longest = max(m["sim_seconds"] for m, _ in results)
    brain = "novice" if args.novice else "local brain"
    print(f"seeds {args.seeds}, {args.difficulty}: {len(results)} matches, a winner in {winners} "
          f"(longest {longest:.0f} s), the {brain} won {local_wins} and lived a median {local_alive:.0f} s, "
          f"AI lords' median peak army {ai_peak:.0f}")
    print()
    print("| personality | lords | wins | median alive s | median bought | median peak army | median army at 2 min "
          "| median idle share | castles + towers per lord | mines per lord | upgrades per lord "
          "| median first attack s | lords killed per lord |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    order = ["rusher", "turtle", "economist", "raider", "balanced", "local brain"]
    for key in sorted(by_personality, key=lambda k: order.index(k) if k in order else len(order)):
        rows = by_personality[key]
        n = len(rows)
        wins = sum(1 for _, d in rows if d["winner"])
        alive = median([m["alive_s"] for m, _ in rows])
        bought = median([m["soldiers_bought"] for m, _ in rows])
        peak = median([m["peak_army"] for m, _ in rows])
        army2 = median([d["army_120"] for _, d in rows if d["army_120"] is not None])
        idle = median([m["idle_share"] for m, _ in rows if m["idle_share"] is not None])
        defence = sum(d["castles"] + d["mage_towers"] for _, d in rows) / n
        mines = sum(d["mines"] for _, d in rows) / n
        upgrades = sum(d["upgrades"] for _, d in rows) / n
        attacks = [d["first_attack_s"] for _, d in rows if d["first_attack_s"] >= 0]
        first = median(attacks)
        killed = sum(m["lords_killed"] for m, _ in rows) / n
        idle_text = "-" if key == "local brain" else f"{idle:.2f}"
        first_text = "-" if key == "local brain" or not attacks else f"{first:.0f}"
        print(f"| {key} | {n} | {wins} | {alive:.0f} | {bought:.0f} | {peak:.0f} | {army2:.0f} | {idle_text} "
              f"| {defence:.1f} | {mines:.1f} | {upgrades:.1f} | {first_text} | {killed:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
