"""ksagent's maintenance tools on the console: their texts and what they do to files and
processes."""

import os
import subprocess
import sys
import time
import zipfile
import zlib

import pytest

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
KSAGENT = os.path.join(BIN_DIR, "ksagent")


@pytest.fixture
def run(tmp_path):
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"), TZ="UTC")

    def go(*args):
        p = subprocess.run([KSAGENT, *args], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60,
                           stdin=subprocess.DEVNULL)
        assert p.returncode == 0, p
        return p.stdout

    go.env = env
    return go


@pytest.mark.parametrize("args, printed", [
    (["-zip", "a.zip"], "Syntax: %s -zip [options] file.zip file1 [file2 ...]\n" % KSAGENT),
    (["-unzip"], "Syntax: %s -unzip file.zip\n" % KSAGENT),
    (["-kill"], "Syntax: %s -k pid [-c]\n" % KSAGENT),
    (["-timeconvert"], "Must give -t option.\n"),
    (["-timeconvert", "-t", "0"], "19700101000000\n"),
    (["-chksum"], "Syntax: %s -chksum -c <file>\n" % KSAGENT),
    (["-chksum", "-c", "missing.bin"], "ERROR: File 'missing.bin' does not exist.\n"),
    (["-b64"], "Syntax: %s [-s <str> || -f <fname>]\n" % KSAGENT),
    (["-b64", "-f", "x"], ""),
    # The encoder reports the length it made.
    (["-b64", "-s", "hello world"], "Len: 16\naGVsbG8gd29ybGQ=\nhello world\n"),
    (["-override"], "Syntax: %s -override -t <task> -e|-d|-s\n  -e    Enable\n  -d    Disable\n  -s    Status\n"
                    "  Tasks:\n    advlog\tAdvanced Logging\n    memchk\tMemory Checking\n" % KSAGENT),
    (["-override", "-t", "other"], "Invalid task 'other'.\n"),
])
def test_tool_texts(run, args, printed):
    assert run(*args) == printed


def test_chksum_of_files(run, tmp_path):
    (tmp_path / "empty.bin").write_bytes(b"")
    assert run("-chksum", "-c", "empty.bin") == "0\n"
    data = bytes(range(256)) * 10
    (tmp_path / "inst").mkdir()
    (tmp_path / "inst" / "d.bin").write_bytes(data)
    subprocess.run([os.path.join(BIN_DIR, "zmreg"), "set",
                    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent", "home_dir",
                    str(tmp_path / "inst")], env=run.env, check=True)
    assert run("-chksum", "-z", "-c", "d.bin") == "%d\n" % zlib.crc32(data)
    assert run("-chksum", "-c", "empty.bin", "-f", "sum.txt") == ""
    assert (tmp_path / "sum.txt").read_text() == "0\n"


def test_override_switches(run, tmp_path):
    assert run("-override", "-t", "advlog") == "Advanced Logging is currently DISABLED.\n"
    assert run("-override", "-t", "memchk", "-e") == "Memory Checking is has been ENABLED.\n"
    assert (tmp_path / "override" / "memchk.txt").exists()
    assert run("-override", "-t", "memchk") == "Memory Checking is currently ENABLED.\n"
    assert (tmp_path / "override" / "memchk.txt").exists()
    # -d removes only the ".txt" file: a plain one of the same name stays, and still counts.
    (tmp_path / "override" / "memchk").write_text("")
    assert run("-override", "-d", "-t", "memchk") == "Memory Checking is has been DISABLED.\n"
    assert not (tmp_path / "override" / "memchk.txt").exists()
    assert run("-override", "-t", "memchk") == "Memory Checking is currently ENABLED.\n"


def test_zip_writes_nothing_and_unzip_unpacks(run, tmp_path):
    (tmp_path / "a.txt").write_text("A")
    assert run("-zip", "out.zip", "a.txt") == ""
    assert not (tmp_path / "out.zip").exists()
    with zipfile.ZipFile(tmp_path / "p.zip", "w") as z:
        z.writestr("one.txt", "1")
        z.writestr("sub/two.txt", "2")
    run("-unzip", "-oq", "p.zip", "-d", "dest")
    assert (tmp_path / "dest" / "one.txt").read_text() == "1"
    assert (tmp_path / "dest" / "sub" / "two.txt").read_text() == "2"
    # Entries that would leave the target are refused as a whole.
    with zipfile.ZipFile(tmp_path / "bad.zip", "w") as z:
        z.writestr("ok.txt", "x")
        z.writestr("../escape.txt", "x")
    run("-unzip", "-oq", "bad.zip", "-d", "dest2")
    assert not (tmp_path / "escape.txt").exists()
    assert not (tmp_path / "dest2" / "ok.txt").exists()


def test_kill_ends_a_tree(run):
    parent = subprocess.Popen([sys.executable, "-c",
                               "import subprocess,sys,time\n"
                               "c=subprocess.Popen(['sleep','60'])\n"
                               "print(c.pid,flush=True)\n"
                               "time.sleep(60)\n"], stdout=subprocess.PIPE, text=True)
    child = int(parent.stdout.readline())
    run("-kill", "-k", str(parent.pid), "-c")
    assert parent.wait(timeout=10) != 0
    deadline = time.time() + 10
    while time.time() < deadline and os.path.exists("/proc/%d" % child) and \
            not open("/proc/%d/stat" % child).read().split(") ")[1].startswith("Z"):
        time.sleep(0.1)
    alive = os.path.exists("/proc/%d" % child) and \
        not open("/proc/%d/stat" % child).read().split(") ")[1].startswith("Z")
    assert not alive


def test_locale_and_task(run):
    assert run("-locale") in ("Program Locale: 'en_US.UTF-8'\n", "Program Locale: 'C.UTF-8'\n")
    out = run("-task")
    assert out.endswith((": Run now\n", ": Don't run\n"))
    assert abs(int(out.split(":")[0]) - time.time()) < 60
