#!/usr/bin/env python3
"""Installing under ~/.local, packaging, and removing each again, as the
README's "Installing" lines do, on a real build:

  cmake --install BUILD --prefix ~/.local --strip
  cpack -G DEB                           (the package, installed with dpkg into a
                                          root of the test's own for `apt install`)
  scripts/uninstall.sh                   (removes the ~/.local install)
  dpkg -r kelvra-helper                  (for `apt remove`)

~/.local is a fresh home's, which already holds another program's files and an
empty folder of its own. After the removal that home holds exactly what it held
before the install, and the package's files are all still in place; after the
package's removal they are gone and the home is untouched. The package steps
are skipped where cpack or dpkg is missing.

  tests/scripts/uninstall_test.py BUILD
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
UNINSTALL = os.path.join(HERE, "..", "..", "scripts", "uninstall.sh")
BUILD = None
# Bounds a hang only.
RUN_LIMIT_S = 900
LIST = os.path.join("share", "kelvra-helper", "installed-files.txt")


def tree(root):
    """Every file and folder under root, relative to it (folders end in /)."""
    out = set()
    for d, dirs, files in os.walk(root):
        rel = os.path.relpath(d, root)
        for name in dirs:
            out.add(os.path.normpath(os.path.join(rel, name)) + "/")
        for name in files:
            out.add(os.path.normpath(os.path.join(rel, name)))
    return out


class UninstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelvra-uninstall-")
        self.home = os.path.join(self.tmp, "home")
        self.prefix = os.path.join(self.home, ".local")
        # Another program's files and an empty folder, there before the install.
        for path, text in [("bin/other-tool", "#!/bin/sh\n"), ("share/applications/other.desktop", "[Desktop Entry]\n"),
                           ("share/icons/hicolor/48x48/apps/other.png", "png")]:
            os.makedirs(os.path.dirname(os.path.join(self.prefix, path)), exist_ok=True)
            with open(os.path.join(self.prefix, path), "w", encoding="utf-8") as f:
                f.write(text)
        os.makedirs(os.path.join(self.prefix, "share", "icons", "hicolor", "256x256", "apps"))
        self.before = tree(self.home)
        self.before_prefix = tree(self.prefix)
        self.env = dict(os.environ, HOME=self.home)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_ok(self, *args, **kwargs):
        run = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=RUN_LIMIT_S, **kwargs)
        self.assertEqual(run.returncode, 0, f"{' '.join(args)}\n{run.stdout}\n{run.stderr}")
        return run

    def install(self, prefix=None):
        self.run_ok("cmake", "--install", BUILD, "--prefix", prefix or self.prefix, "--strip")

    def listed(self, prefix=None):
        with open(os.path.join(prefix or self.prefix, LIST), encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if not line.startswith("#")]

    def test_removes_the_install_and_leaves_the_package_and_everything_else(self):
        self.install()
        installed = tree(self.prefix) - self.before_prefix
        listed = self.listed()
        # The list names every file the install wrote, and the folders it made.
        self.assertEqual({"file " + p for p in installed if not p.endswith("/")} |
                         {"dir " + p.rstrip("/") for p in installed if p.endswith("/")}, set(listed))
        self.assertIn("file bin/kelvra-helper", listed)
        self.assertIn("dir share/kelvra-helper", listed)
        self.assertIn("dir share/icons/hicolor/16x16", listed)
        self.assertNotIn("dir share/applications", listed)

        root = None
        if shutil.which("cpack") and shutil.which("dpkg"):
            root = self.package_and_install_it()
        else:
            print("cpack or dpkg is missing: the package steps are skipped", file=sys.stderr)

        run = self.run_ok(UNINSTALL)
        self.assertIn(f"removed {len([p for p in listed if p.startswith('file ')])} files", run.stdout)
        self.assertEqual(tree(self.home), self.before)

        if root:
            # The package is whole, then its own removal takes its files.
            verify = self.run_ok("dpkg", f"--root={root}", "--verify", "kelvra-helper")
            self.assertEqual(verify.stdout, "")
            self.run_ok("dpkg", f"--root={root}", f"--log={self.tmp}/dpkg.log", "--force-not-root", "-r", "kelvra-helper")
            usr = os.path.join(root, "usr")
            self.assertEqual([p for p in tree(usr) if "kelvra" in p], [])
            self.assertEqual(tree(self.home), self.before)

    def package_and_install_it(self):
        out = os.path.join(self.tmp, "deb")
        self.run_ok("cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        deb = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(deb), 1, os.listdir(out))
        root = os.path.join(self.tmp, "root")
        for d in ["var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"]:
            os.makedirs(os.path.join(root, d))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        self.run_ok("dpkg", f"--root={root}", f"--log={self.tmp}/dpkg.log", "--force-not-root", "--force-depends",
                    "-i", os.path.join(out, deb[0]))
        for p in ["usr/bin/kelvra-helper", "usr/share/kelvra-helper/make-demo-batch.py"]:
            self.assertTrue(os.path.isfile(os.path.join(root, p)), p)
        # The package carries no list of a ~/.local install.
        self.assertFalse(os.path.exists(os.path.join(root, "usr", LIST)))
        return root

    def test_installing_twice_and_removing_once_leaves_nothing(self):
        self.install()
        first = self.listed()
        self.install()
        self.assertEqual(sorted(self.listed()), sorted(first))
        self.run_ok(UNINSTALL, self.prefix)
        self.assertEqual(tree(self.home), self.before)

    def test_removes_a_prefix_it_made_and_keeps_what_others_put_into_its_folders(self):
        prefix = os.path.join(self.tmp, "opt", "kelvra")
        self.install(prefix)
        self.assertIn("dir .", self.listed(prefix))
        mine = os.path.join(prefix, "share", "icons", "hicolor", "64x64", "apps", "mine.png")
        with open(mine, "w", encoding="utf-8") as f:
            f.write("someone else's")
        run = self.run_ok(UNINSTALL, prefix)
        self.assertIn("holds files of others: kept", run.stdout)
        self.assertEqual(tree(os.path.join(self.tmp, "opt")),
                         {"kelvra/", "kelvra/share/", "kelvra/share/icons/", "kelvra/share/icons/hicolor/",
                          "kelvra/share/icons/hicolor/64x64/", "kelvra/share/icons/hicolor/64x64/apps/",
                          "kelvra/share/icons/hicolor/64x64/apps/mine.png"})

    def test_a_list_naming_a_path_outside_the_prefix_removes_nothing(self):
        self.install()
        outside = os.path.join(self.home, "precious.txt")
        with open(outside, "w", encoding="utf-8") as f:
            f.write("keep me")
        with open(os.path.join(self.prefix, LIST), "a", encoding="utf-8") as f:
            f.write("file ../precious.txt\n")
        installed = tree(self.home)
        run = subprocess.run([UNINSTALL], env=self.env, capture_output=True, text=True, timeout=RUN_LIMIT_S)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("not a path inside the prefix", run.stderr)
        self.assertEqual(tree(self.home), installed)

    def test_says_so_where_nothing_was_installed(self):
        run = subprocess.run([UNINSTALL], env=self.env, capture_output=True, text=True, timeout=RUN_LIMIT_S)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("no install into", run.stderr)
        self.assertEqual(tree(self.home), self.before)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: uninstall_test.py BUILD [unittest options]")
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
