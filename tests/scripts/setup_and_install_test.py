#!/usr/bin/env python3
"""scripts/setup.sh asks for root only when a package is missing, and `make install` installs only
what `make build` built.

The package tools are stand-ins on PATH that log how they were called: the test installs nothing.
"""
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SETUP = ROOT / "scripts" / "setup.sh"

# Each stand-in appends its name and arguments to $CALLS; sudo then runs what it was given.
LOGGING = '#!/bin/bash\necho "$(basename "$0") $*" >> "$CALLS"\n'
STANDINS = {
    # Installed unless named in $MISSING; the package is its last argument.
    "dpkg-query": '#!/bin/bash\nfor p in $MISSING; do [ "${@: -1}" = "$p" ] && exit 1; done\n'
    'printf "install ok installed"\n',
    "id": '#!/bin/bash\n[ "$1" = "-u" ] && echo "$FAKE_UID"\n',
    "sudo": LOGGING + 'exec "$@"\n',
    "apt-get": LOGGING,
    "systemctl": LOGGING + '[ "$1" = "is-enabled" ] && exit 0\nexit 0\n',
}


class Setup(unittest.TestCase):
    def run_setup(self, uid, missing, with_sudo=True):
        """(exit code, stderr, the calls of the package tools) of one run."""
        with tempfile.TemporaryDirectory() as root:
            bin_dir = pathlib.Path(root) / "bin"
            bin_dir.mkdir()
            for name, text in STANDINS.items():
                if name == "sudo" and not with_sudo:
                    continue
                path = bin_dir / name
                path.write_text(text)
                path.chmod(path.stat().st_mode | stat.S_IXUSR)
            for tool in ("grep", "env", "basename"):
                (bin_dir / tool).symlink_to(shutil.which(tool))
            calls = pathlib.Path(root) / "calls"
            calls.touch()
            env = {"PATH": str(bin_dir), "CALLS": str(calls), "FAKE_UID": str(uid), "MISSING": " ".join(missing)}
            run = subprocess.run(["/bin/bash", str(SETUP)], env=env, capture_output=True, text=True)
            return run.returncode, run.stderr, calls.read_text().splitlines()

    def test_a_set_up_machine_asks_a_user_for_nothing(self):
        code, err, calls = self.run_setup(1000, [])
        self.assertEqual(code, 0, err)
        self.assertEqual(calls, [])

    def test_a_missing_package_is_installed_through_sudo(self):
        code, err, calls = self.run_setup(1000, ["stress-ng"])
        self.assertEqual(code, 0, err)
        self.assertIn("stress-ng", err)
        self.assertEqual(calls, [
            "sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq",
            "apt-get update -qq",
            "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng",
            "apt-get install -y -qq --no-install-recommends stress-ng",
            "systemctl is-enabled v2ray",
            "sudo systemctl --no-ask-password disable --now v2ray",
            "systemctl --no-ask-password disable --now v2ray",
        ])

    def test_root_runs_apt_itself(self):
        code, err, calls = self.run_setup(0, ["stress-ng", "trayer"])
        self.assertEqual(code, 0, err)
        self.assertEqual(calls, [
            "apt-get update -qq",
            "apt-get install -y -qq --no-install-recommends stress-ng trayer",
            "systemctl is-enabled v2ray",
            "systemctl --no-ask-password disable --now v2ray",
        ])

    def test_without_sudo_a_user_is_told_what_to_install(self):
        code, err, calls = self.run_setup(1000, ["trayer"], with_sudo=False)
        self.assertEqual(code, 1)
        self.assertIn("apt-get install --no-install-recommends trayer", err)
        self.assertEqual(calls, [])


class Install(unittest.TestCase):
    def test_install_builds_nothing_and_says_how_to_build(self):
        with tempfile.TemporaryDirectory() as empty:
            run = subprocess.run(["make", "-C", str(ROOT), "--no-print-directory", "install", "BUILD_DIR=" + empty],
                                 capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("make build && sudo make install", run.stderr)
            self.assertEqual(os.listdir(empty), [], "nothing was configured or built")


if __name__ == "__main__":
    unittest.main()
