#!/usr/bin/env python3
"""Times the feedback refresh through the harness against a cold read and parse of the same
collector file, each in a fresh harness process, in turn, ROUNDS rounds (each round starts with
the other side than the one before).

  read:    a game folder whose account holds FILE as "Zelvik.lua"; the time of the first
           wow_characters call, which reads and parses it (it holds no ZelvikDB, so nothing else
           is made of it).
  refresh: a game folder whose account holds FILE as "WowQuorvane.lua", with both feedback
           add-ons installed and a fresh data folder; the time from the line
           {"job":"refresh_sync_files"} until the harness says the job is done.

Both harnesses find the game folder in their settings file, so no settings change starts a
refresh of its own. Prints each round's times, the ratio refresh / read, the harness's peak
resident memory and the load average, then the medians.

With --size MB, FILE is not given: it is made by gen_collector_sv with --rotating (one stream
whose facts go round four kinds, eight characters, no older entries) and the seed of --seed.

usage: refresh_e2e.py HARNESS (FILE | --size MB [--seed N] [--gen GEN]) [--rounds R]
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile
import time


def parse_args():
    parser = argparse.ArgumentParser(usage=__doc__.split("usage: ", 1)[1])
    parser.add_argument("harness")
    parser.add_argument("file", nargs="?")
    parser.add_argument("--size", type=float)
    parser.add_argument("--seed", type=int, default=13)
    parser.add_argument("--gen", help="gen_collector_sv (default: beside the harness's build)")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if (args.size is None) == (args.file is None):
        parser.error("give FILE or --size MB")
    return args


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


class Harness:
    def __init__(self, harness, root, game):
        config = os.path.join(root, "config")
        data = os.path.join(root, "data")
        for folder in (config, data):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        with open(os.path.join(config, "settings.json"), "w") as settings:
            json.dump({"wowPath": game}, settings)
        env = dict(os.environ)
        for name in ("QUORVANE_SITE_URL", "QUORVANE_UPDATE_URL", "QUORVANE_ADDONS_URL",
                     "ZELVIK_SITE_URL"):
            env[name] = "http://127.0.0.1:9"
        self.proc = subprocess.Popen(
            [harness, "--no-background", "--config-dir", config, "--data-dir", data],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        # The first answer says the start-up is over; only what follows is timed.
        self.timed(b'{"id":0,"cmd":"get_settings","args":{}}', b'{"id":0,')

    def timed(self, request, reply_start):
        start_time = time.monotonic()
        self.proc.stdin.write(request + b"\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise SystemExit("the harness ended early")
            if line.startswith(reply_start):
                return time.monotonic() - start_time, line

    def close(self):
        peak = peak_rss_mb(self.proc.pid)
        self.proc.stdin.close()
        self.proc.wait()
        return peak


def lay_out(root, name, file_name, source, installed):
    game = os.path.join(root, name)
    saved = os.path.join(game, "WTF", "Account", "ACCOUNT", "SavedVariables")
    os.makedirs(saved)
    os.link(source, os.path.join(saved, file_name))
    for addon in installed:
        folder = os.path.join(game, "Interface", "AddOns", addon)
        os.makedirs(folder)
        with open(os.path.join(folder, addon + ".toc"), "w") as toc:
            toc.write("## Version: 1\n")
    return game


def read_side(harness, root, game):
    h = Harness(harness, os.path.join(root, "read-run"), game)
    seconds, line = h.timed(b'{"id":1,"cmd":"wow_characters","args":{}}', b'{"id":1,')
    if b'"ok"' not in line[:40]:
        raise SystemExit(line[:400].decode(errors="replace"))
    return seconds, h.close()


def refresh_side(harness, root, game):
    h = Harness(harness, os.path.join(root, "refresh-run"), game)
    sync = os.path.join(game, "Interface", "AddOns", "WowQuorvane", "Sync.lua")
    if os.path.exists(sync):
        os.unlink(sync)
    seconds, _ = h.timed(b'{"job":"refresh_sync_files"}', b'{"job":"refresh_sync_files"')
    if not os.path.exists(sync):
        raise SystemExit("the refresh wrote no Sync.lua")
    return seconds, h.close()


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    args = parse_args()
    root = tempfile.mkdtemp(prefix="quorvane-refresh-")
    try:
        source = os.path.join(root, "collector.lua")
        if args.size is not None:
            gen = args.gen or os.path.join(os.path.dirname(os.path.abspath(args.harness)), "..",
                                           "collector_bench", "gen_collector_sv")
            subprocess.run([gen, source, str(args.size), str(args.seed), "--rotating"],
                           check=True, stdout=subprocess.DEVNULL)
        else:
            shutil.copyfile(args.file, source)
        print("file: %.1f MB" % (os.path.getsize(source) / (1024.0 * 1024.0)))
        read_game = lay_out(root, "read-game", "Zelvik.lua", source, [])
        refresh_game = lay_out(root, "refresh-game", "WowQuorvane.lua", source,
                               ["WowQuorvane", "QuorvaneSearch"])

        reads, refreshes, ratios = [], [], []
        for round_number in range(args.rounds):
            sides = [("read", read_side, read_game), ("refresh", refresh_side, refresh_game)]
            if round_number % 2:
                sides.reverse()
            times = {}
            for name, side, game in sides:
                times[name] = side(args.harness, root, game)
            read, read_peak = times["read"]
            refresh, refresh_peak = times["refresh"]
            reads.append(read)
            refreshes.append(refresh)
            ratios.append(refresh / read)
            print("round %d: read %.3f s (peak %.0f MB), refresh %.3f s (peak %.0f MB), "
                  "ratio %.2f, load %s" % (round_number + 1, read, read_peak, refresh,
                                           refresh_peak, refresh / read, load_average()),
                  flush=True)
        print("median: read %.3f s, refresh %.3f s, ratio %.2f (rounds' ratios %.2f to %.2f)" %
              (median(reads), median(refreshes), median(ratios), min(ratios), max(ratios)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
