#!/usr/bin/env python3
"""One catalogue on a network share, written by two processes, each through its own mount.

A folder is shared over the loopback with sshfs (a throwaway sshd, host key and user key, on a
free port of 127.0.0.1, started and stopped here) and mounted twice, as two machines would see
it. A folder lock cannot reach from one mount to the other, so two `shelvarium-cli add` runs to
the one datafile read it at the same time; each must still save with the other's disc kept.

Usage: test_cli_share.py PATH_TO_SHELVARIUM_CLI
"""
import getpass
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zlib

CLI = None  # set from the command line
SSHD = "/usr/sbin/sshd"


def disc_titles(path):
    with open(path, "rb") as f:
        d = zlib.decompressobj(-15)
        xml = d.decompress(f.read()) + d.flush()
    return [disc.get("Title") for disc in ET.fromstring(xml).iter("Disc")]


def directory_ids(path):
    with open(path, "rb") as f:
        d = zlib.decompressobj(-15)
        xml = d.decompress(f.read()) + d.flush()
    root = ET.fromstring(xml)
    return [e.get("ID") for e in root.iter() if e.tag in ("Root", "Directory")]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def missing_tools():
    missing = [t for t in ("sshfs", "ssh-keygen", "fusermount3") if not shutil.which(t)]
    if not os.path.exists(SSHD):
        missing.append(SSHD)
    if not os.path.exists("/dev/fuse"):
        missing.append("/dev/fuse")
    return missing


@unittest.skipIf(missing_tools(), f"not available here: {missing_tools()}")
class ShareTests(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="shelvarium-share-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.share = self.path("share")
        os.makedirs(self.share)
        keys = self.path("keys")
        os.makedirs(keys)
        os.chmod(keys, 0o700)
        for name in ("host", "user"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(keys, name)], check=True, timeout=60)
        shutil.copy(os.path.join(keys, "user.pub"), os.path.join(keys, "authorized_keys"))
        self.port = free_port()
        config = os.path.join(keys, "sshd_config")
        sftp = next((p for p in ("/usr/lib/openssh/sftp-server", "/usr/libexec/sftp-server")
                     if os.path.exists(p)), "internal-sftp")
        with open(config, "w") as f:
            f.write(f"""Port {self.port}
ListenAddress 127.0.0.1
HostKey {keys}/host
AuthorizedKeysFile {keys}/authorized_keys
PidFile {keys}/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp {sftp}
""")
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege-separation folder
        self.sshd = subprocess.Popen([SSHD, "-D", "-e", "-f", config],
                                     stderr=subprocess.PIPE)
        self.addCleanup(self.stop_sshd)
        self.mounts = []
        for name in ("one", "two"):
            self.mounts.append(self.mount(name, keys))

    def stop_sshd(self):
        self.sshd.terminate()
        try:
            self.sshd.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.sshd.kill()
            self.sshd.wait()

    def mount(self, name, keys):
        point = self.path("mnt-" + name)
        os.makedirs(point)
        command = ["sshfs", "-p", str(self.port),
                   "-o", f"IdentityFile={keys}/user,StrictHostKeyChecking=no,"
                         "UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR,"
                         "cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0",
                   f"{getpass.getuser()}@127.0.0.1:{self.share}", point]
        deadline = time.monotonic() + 20
        while True:  # sshd may still be starting
            result = subprocess.run(command, capture_output=True, timeout=30)
            if result.returncode == 0:
                break
            if time.monotonic() > deadline:
                self.fail("sshfs: " + result.stderr.decode(errors="replace"))
            time.sleep(0.2)
        self.addCleanup(subprocess.run, ["fusermount3", "-u", "-z", point],
                        capture_output=True, timeout=30)
        return point

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def source(self, name, files):
        folder = self.path("sources", name)
        for i in range(files):
            sub = os.path.join(folder, f"d{i // 500}")
            os.makedirs(sub, exist_ok=True)
            open(os.path.join(sub, f"f{i}.txt"), "w").close()
        return folder

    def start_add(self, mount, title, source):
        # Each in a working folder of its own, as on two machines: the lock on the current
        # folder ("Shelvarium.tmp") is not shared either.
        cwd = self.path("cwd-" + title)
        os.makedirs(cwd, exist_ok=True)
        return subprocess.Popen([CLI, "add", os.path.join(mount, "cat.shv"), source,
                                 "--title", title], cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def test_two_mounts_adding_at_once_keep_every_disc(self):
        one, two = self.mounts
        first = self.start_add(one, "First", self.source("first", 10))
        self.assertEqual(first.wait(timeout=120), 0, first.stderr.read())
        # Both mounts see the one file.
        self.assertEqual(disc_titles(os.path.join(two, "cat.shv")), ["First"])

        big = self.source("big", 20000)  # a read long enough for the two to overlap
        expected = ["First"]
        for round in range(1, 6):
            a = self.start_add(one, f"One{round}", big)
            b = self.start_add(two, f"Two{round}", big)
            for run in (a, b):
                _, err = run.communicate(timeout=300)
                self.assertEqual(run.returncode, 0, err.decode(errors="replace"))
            expected += [f"One{round}", f"Two{round}"]
            titles = disc_titles(os.path.join(self.share, "cat.shv"))
            self.assertEqual(sorted(titles), sorted(expected))
        ids = directory_ids(os.path.join(self.share, "cat.shv"))
        self.assertEqual(len(ids), len(set(ids)), "a directory ID was given twice")


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
