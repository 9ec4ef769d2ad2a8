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
        self.make_home()
        self.env = dict(os.environ, HOME=self.home)
        # dpkg looks for ldconfig and start-stop-daemon on PATH, and a user's
        # PATH has no sbin folders (root's has): they are added, as for root.
        path = self.env.get("PATH", os.defpath).split(os.pathsep)
        self.dpkg_env = dict(self.env, PATH=os.pathsep.join(
            path + [d for d in ["/usr/local/sbin", "/usr/sbin", "/sbin"] if d not in path]))

    def make_home(self):
        """The home afresh: another program's files and an empty folder, there before the install."""
        shutil.rmtree(self.home, ignore_errors=True)
        for path, text in [("bin/other-tool", "#!/bin/sh\n"), ("share/applications/other.desktop", "[Desktop Entry]\n"),
                           ("share/icons/hicolor/48x48/apps/other.png", "png")]:
            os.makedirs(os.path.dirname(os.path.join(self.prefix, path)), exist_ok=True)
            with open(os.path.join(self.prefix, path), "w", encoding="utf-8") as f:
                f.write(text)
        os.makedirs(os.path.join(self.prefix, "share", "icons", "hicolor", "256x256", "apps"))
        self.before = tree(self.home)
        self.before_prefix = tree(self.prefix)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_ok(self, *args, env=None):
        run = subprocess.run(list(args), env=env or self.env, capture_output=True, text=True, timeout=RUN_LIMIT_S)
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
            verify = self.run_ok("dpkg", f"--root={root}", "--verify", "kelvra-helper", env=self.dpkg_env)
            self.assertEqual(verify.stdout, "")
            self.run_ok("dpkg", f"--root={root}", f"--log={self.tmp}/dpkg.log", "--force-not-root", "-r", "kelvra-helper",
                        env=self.dpkg_env)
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
                    "-i", os.path.join(out, deb[0]), env=self.dpkg_env)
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

    def test_a_path_whose_real_location_is_outside_the_prefix_removes_nothing(self):
        """A link inside the prefix on the way to a listed path: the removal
        would reach whatever the link points at."""
        outside = os.path.join(self.tmp, "outside")
        cases = [
            # (what, the link made in the prefix, the lines added to the list)
            ("a listed file behind a link to a folder outside", "share/ln", ["file share/ln/v3"]),
            ("a listed folder that is a link to one outside", "share/ln", ["dir share/ln/sub", "dir share/ln"]),
            ("a folder the install made, now a link to one outside", "share/icons/hicolor/16x16/apps", []),
        ]
        for label, link, lines in cases:
            with self.subTest(label):
                self.make_home()
                self.install()
                # Someone else's files outside, among them one of a name the install wrote.
                shutil.rmtree(outside, ignore_errors=True)
                os.makedirs(os.path.join(outside, "sub"))
                for name in ["v3", "kelvra-helper.png"]:
                    with open(os.path.join(outside, name), "w", encoding="utf-8") as f:
                        f.write("not the install's")
                at = os.path.join(self.prefix, link)
                if os.path.isdir(at):
                    os.rename(at, at + ".moved")
                os.symlink(outside, at)
                with open(os.path.join(self.prefix, LIST), "a", encoding="utf-8") as f:
                    f.write("".join(line + "\n" for line in lines))
                installed, there = tree(self.home), tree(outside)

                run = subprocess.run([UNINSTALL], env=self.env, capture_output=True, text=True, timeout=RUN_LIMIT_S)
                self.assertEqual(tree(outside), there, run.stderr)
                self.assertEqual(tree(self.home), installed)
                self.assertNotEqual(run.returncode, 0, run.stdout)
                self.assertIn(f"is really {outside}", run.stderr)
                self.assertIn("outside the prefix; nothing removed", run.stderr)

    def test_an_odd_list_fails_and_removes_nothing(self):
        cases = [
            ("CRLF line ends", lambda text: text.replace("\n", "\r\n"), "carriage return"),
            ("a tab in a path", lambda text: text + "file bin/kelvra\thelper\n", "control character"),
            ("a line of no known kind", lambda text: text + "link bin/kelvra-helper\n", "can't read the line"),
            ("a line with no path", lambda text: text + "file\n", "can't read the line"),
            ("an empty path", lambda text: text + "file \n", "not a path inside the prefix"),
            ("only comments", lambda text: "# What installing Kelvra Helper wrote\n", "names no file"),
        ]
        for label, change, said in cases:
            with self.subTest(label):
                self.make_home()
                self.install()
                with open(os.path.join(self.prefix, LIST), encoding="utf-8") as f:
                    text = change(f.read())
                with open(os.path.join(self.prefix, LIST), "w", encoding="utf-8", newline="") as f:
                    f.write(text)
                installed = tree(self.home)
                run = subprocess.run([UNINSTALL], env=self.env, capture_output=True, text=True, timeout=RUN_LIMIT_S)
                self.assertEqual(tree(self.home), installed, run.stdout)
                self.assertNotEqual(run.returncode, 0, run.stdout)
                self.assertIn(said, run.stderr)
                self.assertIn("nothing removed", run.stderr)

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
