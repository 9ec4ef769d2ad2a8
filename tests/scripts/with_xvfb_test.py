#!/usr/bin/env python3
"""tests/e2e/lib/with-xvfb.sh kept to a range of display numbers.

Runs nest: the outer run's server holds one number of the range while the inner
one starts, so the inner one must take the next, and a third finds none left.
The range is two numbers that no server on this machine holds now.
"""
import os
import re
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "e2e", "lib", "with-xvfb.sh")
# Bounds a hang only.
RUN_LIMIT_S = 600


def held_displays():
    """Display numbers a server holds: lock files, and sockets (abstract ones too)."""
    held = set()
    for name in os.listdir("/tmp"):
        if m := re.fullmatch(r"\.X(\d+)-lock", name):
            held.add(int(m[1]))
    with open("/proc/net/unix", encoding="utf-8") as f:
        for line in f:
            if m := re.search(r"/tmp/\.X11-unix/X(\d+)$", line.strip()):
                held.add(int(m[1]))
    return held


class WithXvfbTest(unittest.TestCase):
    def run_script(self, displays, command):
        env = dict(os.environ, KELVRA_XVFB_DISPLAYS=displays)
        env.pop("DISPLAY", None)
        return subprocess.run([SCRIPT, "bash", "-c", command], env=env, capture_output=True, text=True,
                              timeout=RUN_LIMIT_S)

    def test_takes_only_displays_of_the_range(self):
        held = held_displays()
        first = next(n for n in range(900, 5000) if n not in held and n + 1 not in held)
        displays = f"{first}-{first + 1}"
        inner = f'echo "inner $DISPLAY"; "{SCRIPT}" bash -c "echo never" || echo "third: $?"'
        run = self.run_script(displays, f'echo "outer $DISPLAY"; "{SCRIPT}" bash -c \'{inner}\'')
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [f"outer :{first}", f"inner :{first + 1}", "third: 1"])
        self.assertIn(f"no free display in KELVRA_XVFB_DISPLAYS={displays}", run.stderr)

    def test_refuses_a_setting_that_is_no_range(self):
        for displays in ["100", "100-", "a-b", "200-100", "100 - 199"]:
            with self.subTest(displays):
                run = self.run_script(displays, "echo ran")
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(run.stdout, "")
                self.assertIn("is a range of display numbers", run.stderr)


if __name__ == "__main__":
    unittest.main()
