#!/usr/bin/env python3
"""Times wow_characters end to end through the harness on a game folder whose Zelvik.lua is FILE:
the first call is cold (read, parse, daily snapshot written), the next ones are served from the
cache. A second harness on the same folders then makes one more cold call, which finds today's
snapshot already holding the data (read, parse, snapshot compared, nothing written).

With --concurrent K (repeatable), a fresh harness on an empty data folder is sent K wow_characters
calls at once, all cold; the wall time until the last reply and the harness process's peak
resident memory (VmHWM of /proc/PID/status, read once every reply is in) are reported for each K.

With --characters N, FILE is not given: the file is made by gen_saved_variables with N characters
of about 16 KB each (the shape of an account with many modest characters). --lua also times the
Lua 5.4 interpreter loading the same file (lua5.4 -e 'dofile(FILE)'), side by side: ROUNDS
rounds (--rounds, default 5) of one cold call in a fresh harness on an empty data folder and one
interpreter run, in turn; the medians of both and the median of the rounds' ratios are printed,
so the ratio holds while the machine's speed drifts.

usage: characters_e2e.py HARNESS FILE [cached_calls] [--concurrent K]... [--lua [--rounds R]]
       characters_e2e.py HARNESS --characters N [--gen GEN] [cached_calls] [--concurrent K]...
                         [--lua [--rounds R]]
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
    parser.add_argument("cached_calls", nargs="?", type=int, default=5)
    parser.add_argument("--characters", type=int)
    parser.add_argument("--gen", help="gen_saved_variables (default: beside the harness's build)")
    parser.add_argument("--concurrent", type=int, action="append", default=[])
    parser.add_argument("--lua", action="store_true")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_intermixed_args()
    if args.characters is not None and args.file is not None:
        # With --characters the second positional is the number of cached calls.
        if args.file.isdigit() and args.cached_calls == 5:
            args.cached_calls, args.file = int(args.file), None
        else:
            parser.error("give FILE or --characters N, not both")
    if args.characters is None and args.file is None:
        parser.error("give FILE or --characters N")
    return args


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Harness:
    def __init__(self, harness, root, data):
        env = dict(os.environ)
        for name in ("QUORVANE_SITE_URL", "QUORVANE_UPDATE_URL", "QUORVANE_ADDONS_URL",
                     "ZELVIK_SITE_URL"):
            env[name] = "http://127.0.0.1:9"
        self.proc = subprocess.Popen(
            [harness, "--no-background", "--config-dir", os.path.join(root, "config"),
             "--data-dir", os.path.join(root, data)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.next_id = 1

    def send(self, cmd, args):
        i = self.next_id
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n").encode())
        return i

    def wait_for(self, ids):
        """Reads lines until every id in ids has its reply; the replies by id, as bytes (a reply
        runs to megabytes, and reading it as bytes keeps this script's own cost small)."""
        replies = {}
        while len(replies) < len(ids):
            line = self.proc.stdout.readline()
            if not line:
                raise SystemExit("the harness ended early")
            if line.startswith(b'{"id":'):
                reply_id = int(line[6:line.index(b",")])
                if reply_id in ids:
                    replies[reply_id] = line
        return replies

    def call(self, cmd, args):
        start_time = time.monotonic()
        i = self.send(cmd, args)
        self.proc.stdin.flush()
        line = self.wait_for({i})[i]
        return time.monotonic() - start_time, line

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def median(values):
    return sorted(values)[len(values) // 2]


def check_ok(line):
    if b'"ok"' not in line[:40]:
        raise SystemExit(line[:400].decode(errors="replace"))


def main():
    args = parse_args()
    root = tempfile.mkdtemp(prefix="quorvane-e2e-")
    try:
        saved = os.path.join(root, "game", "WTF", "Account", "ACCOUNT", "SavedVariables")
        os.makedirs(saved)
        target = os.path.join(saved, "Zelvik.lua")
        if args.characters is not None:
            gen = args.gen or os.path.join(os.path.dirname(os.path.abspath(args.harness)),
                                           "..", "luasv_bench", "gen_saved_variables")
            subprocess.run([gen, target, "--characters", str(args.characters)], check=True)
        else:
            shutil.copyfile(args.file, target)
        game = os.path.join(root, "game")
        print("file: %.1f MB" % (os.path.getsize(target) / (1024.0 * 1024.0)))

        harness = Harness(args.harness, root, "data")
        harness.call("update_settings", {"patch": {"wowPath": game}})
        cold, line = harness.call("wow_characters", {})
        check_ok(line)
        answer_bytes = len(line)
        cached = sorted(harness.call("wow_characters", {})[0] for _ in range(args.cached_calls))
        harness.close()

        harness = Harness(args.harness, root, "data")
        compared, line = harness.call("wow_characters", {})
        check_ok(line)
        harness.close()

        print("wow_characters reply: %d bytes" % answer_bytes)
        print("wow_characters cold (snapshot written): %.3f s" % cold)
        print("wow_characters cold (snapshot compared, unchanged): %.3f s" % compared)
        print("wow_characters cached: median %.1f ms of %d" %
              (cached[len(cached) // 2] * 1000, len(cached)))

        for k in args.concurrent:
            # A data folder of its own, so every run starts with an empty archive.
            harness = Harness(args.harness, root, "data-concurrent-%d" % k)
            harness.call("update_settings", {"patch": {"wowPath": game}})
            start_time = time.monotonic()
            ids = {harness.send("wow_characters", {}) for _ in range(k)}
            harness.proc.stdin.flush()
            replies = harness.wait_for(ids)
            wall = time.monotonic() - start_time
            for line in replies.values():
                check_ok(line)
            peak = peak_rss_mb(harness.proc.pid)
            harness.close()
            print("%d wow_characters at once (cold): wall %.3f s, harness peak RSS %.1f MB" %
                  (k, wall, peak))

        if args.lua:
            colds, luas, ratios = [], [], []
            for r in range(max(args.rounds, 1)):
                harness = Harness(args.harness, root, "data-round-%d" % r)
                harness.call("update_settings", {"patch": {"wowPath": game}})
                cold, line = harness.call("wow_characters", {})
                check_ok(line)
                harness.close()
                start_time = time.monotonic()
                subprocess.run(["lua5.4", "-e", "dofile(%s)" % json.dumps(target)], check=True)
                lua = time.monotonic() - start_time
                colds.append(cold)
                luas.append(lua)
                ratios.append(cold / lua)
            print("wow_characters cold, fresh data folder: median %.3f s of %d" %
                  (median(colds), len(colds)))
            print("lua5.4 dofile: median %.3f s of %d" % (median(luas), len(luas)))
            print("cold wow_characters / lua5.4 dofile: %.2f (median of the rounds' ratios)" %
                  median(ratios))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
