#!/usr/bin/env python3
"""Times wow_characters end to end through the harness on a game folder whose Zelvik.lua is FILE:
the first call is cold (read, parse, daily snapshot written), the next ones are served from the
cache. A second harness on the same folders then makes one more cold call, which finds today's
snapshot already holding the data (read, parse, snapshot compared, nothing written).

usage: characters_e2e.py HARNESS FILE [cached_calls]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    harness, source = sys.argv[1], sys.argv[2]
    cached_calls = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    root = tempfile.mkdtemp(prefix="quorvane-e2e-")
    try:
        saved = os.path.join(root, "game", "WTF", "Account", "ACCOUNT", "SavedVariables")
        os.makedirs(saved)
        shutil.copyfile(source, os.path.join(saved, "Zelvik.lua"))
        env = dict(os.environ)
        for name in ("QUORVANE_SITE_URL", "QUORVANE_UPDATE_URL", "QUORVANE_ADDONS_URL",
                     "ZELVIK_SITE_URL"):
            env[name] = "http://127.0.0.1:9"
        def start():
            return subprocess.Popen(
                [harness, "--no-background", "--config-dir", os.path.join(root, "config"),
                 "--data-dir", os.path.join(root, "data")],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

        def call(proc, i, cmd, args):
            start_time = time.monotonic()
            proc.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n")
            proc.stdin.flush()
            prefix = '{"id":%d,' % i
            while True:
                line = proc.stdout.readline()
                if not line:
                    raise SystemExit("the harness ended early")
                if line.startswith(prefix):
                    return time.monotonic() - start_time, line

        proc = start()
        call(proc, 1, "update_settings", {"patch": {"wowPath": os.path.join(root, "game")}})
        cold, line = call(proc, 2, "wow_characters", {})
        if '"ok"' not in line:
            raise SystemExit(line)
        cached = sorted(call(proc, 3 + i, "wow_characters", {})[0] for i in range(cached_calls))
        proc.stdin.close()
        proc.wait()

        proc = start()
        compared, line = call(proc, 1, "wow_characters", {})
        if '"ok"' not in line:
            raise SystemExit(line)
        proc.stdin.close()
        proc.wait()

        print("wow_characters cold (snapshot written): %.3f s" % cold)
        print("wow_characters cold (snapshot compared, unchanged): %.3f s" % compared)
        print("wow_characters cached: median %.1f ms" % (cached[len(cached) // 2] * 1000))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
