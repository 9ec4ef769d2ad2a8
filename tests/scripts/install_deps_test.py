#!/usr/bin/env python3
"""scripts/install-deps.sh as root and as a user with sudo, with stand-ins.

The script runs from a copy of the repository's layout (its page packages
already installed as locked), with stand-ins first on PATH: `id` says who runs
it, `dpkg-query` reports every package missing, `node` is new enough, `apt-get`
records each call with the DEBIAN_FRONTEND it was given, and `sudo` does what
Debian's does with its command's environment (env_reset): the command gets a
fresh one, with only the VAR=value settings on sudo's own command line.
"""
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "install-deps.sh")
# Bounds a hang only; a run takes well under a second.
RUN_LIMIT_S = 300

STAND_INS = {
    "id": """
        [ "$1" = -u ] && { echo "$STAND_IN_UID"; exit 0; }
        exec /usr/bin/id "$@"
    """,
    "dpkg-query": "exit 1",
    "node": "exit 0",
    "apt-get": """
        echo "DEBIAN_FRONTEND=${DEBIAN_FRONTEND-unset} $*" >>"$STAND_IN_LOG/apt-get"
    """,
    # Leading VAR=value words are set for the command; nothing else of the
    # caller's environment reaches it but PATH (secure_path) and the log.
    "sudo": """
        echo "$*" >>"$STAND_IN_LOG/sudo"
        settings=()
        while [[ "$1" == [A-Za-z_]*=* ]]; do settings+=("$1"); shift; done
        exec env -i PATH="$PATH" STAND_IN_LOG="$STAND_IN_LOG" "${settings[@]}" "$@"
    """,
}


class InstallDepsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelvra-install-deps-")
        repo = os.path.join(self.tmp, "repo")
        os.makedirs(os.path.join(repo, "scripts"))
        shutil.copy(SCRIPT, os.path.join(repo, "scripts", "install-deps.sh"))
        self.script = os.path.join(repo, "scripts", "install-deps.sh")
        # The page's packages and the WebDriver client, installed as locked.
        for d in ["ui", "tests/e2e"]:
            os.makedirs(os.path.join(repo, d, "node_modules"))
            open(os.path.join(repo, d, "package-lock.json"), "w").close()
            open(os.path.join(repo, d, "node_modules", ".package-lock.json"), "w").close()
            os.utime(os.path.join(repo, d, "package-lock.json"), (1, 1))
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        for name, body in STAND_INS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write("#!/bin/bash\n" + textwrap.dedent(body))
            os.chmod(path, 0o755)
        self.log = os.path.join(self.tmp, "log")
        os.mkdir(self.log)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_as(self, uid):
        env = {"PATH": self.bin + os.pathsep + os.environ["PATH"], "HOME": self.tmp, "LANG": "C.UTF-8",
               "STAND_IN_UID": str(uid), "STAND_IN_LOG": self.log}
        run = subprocess.run([self.script], env=env, capture_output=True, text=True, timeout=RUN_LIMIT_S)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run

    def calls(self, name):
        path = os.path.join(self.log, name)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_apt_get_asks_nothing_as_root_and_through_sudo(self):
        for who, uid, through_sudo in [("root", 0, False), ("a user with sudo", 1000, True)]:
            with self.subTest(who):
                for name in os.listdir(self.log):
                    os.remove(os.path.join(self.log, name))
                self.run_as(uid)
                apt = self.calls("apt-get")
                self.assertEqual([c.split()[1] for c in apt], ["update", "install"], apt)
                for call in apt:
                    self.assertTrue(call.startswith("DEBIAN_FRONTEND=noninteractive "), call)
                sudo = self.calls("sudo")
                if through_sudo:
                    self.assertEqual(sudo, ["DEBIAN_FRONTEND=noninteractive apt-get update -qq",
                                            "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "
                                            + apt[1].split(" install -y -qq --no-install-recommends ")[1]])
                else:
                    self.assertEqual(sudo, [])


if __name__ == "__main__":
    unittest.main()
