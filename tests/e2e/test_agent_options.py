"""ksagent's command line: which argument vectors run which action, and the texts they print."""

import os
import socket
import subprocess

import pytest

BIN_DIR = os.environ.get("ZM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "bin")
KSAGENT = os.path.join(BIN_DIR, "ksagent")

USAGE_HEAD = "Syntax: %s [one of the options below]\n  -install       Installs as a Windows Service.\n" % KSAGENT
USAGE_TAIL = ("  -gwinfo [-s host/ip] [-p port] [-f outfile]\n"
              "                 Asks the Gateway for its Version, File ID, VAR ID,\n"
              "                 and Customer.\n")


@pytest.fixture
def run(tmp_path):
    env = dict(os.environ, ZM_PLATFORM_ROOT=str(tmp_path / "root"))
    env.pop("COMPUTERNAME", None)

    def go(*args, **kwargs):
        p = subprocess.run([KSAGENT, *args], cwd=tmp_path, env=env, capture_output=True, text=True,
                           timeout=30, **kwargs)
        assert p.returncode == 0, p
        return p.stdout

    return go


@pytest.mark.parametrize("args, printed", [
    (["-v"], "2.1.1046\n"),
    (["/v"], "2.1.1046\n"),
    (["-citrix"], "This is not a Citrix Server Agent.\n"),
    # Without COMPUTERNAME the machine's own name, as the layer gives it.
    (["-computer"], socket.gethostname().split(".")[0][:15].upper() + "\n"),
    (["-isconnect"], "Wrong parameter count.\n"),
    (["-isconnect", "h", "1", "v", "c", "o"], "Wrong parameter count.\n"),
    (["-isconnect", "h", "1", "v", "c", "o", "t", "x"], "Wrong parameter count.\n"),
    (["-service"], "Syntax: %s -service start|stop|status serviceName.\n" % KSAGENT),
    (["-service", "status"], "Syntax: %s -service start|stop|status serviceName.\n" % KSAGENT),
    (["-service", "status", "Nobody"], "zmServiceStatus failed.\n"),
    (["-service", "halt", "Nobody"], "Invalid task.\n"),
])
def test_one_shot_texts(run, args, printed):
    assert run(*args) == printed


@pytest.mark.parametrize("args", [["-N"], ["-V"], ["-"], ["-unknown"], ["/Poll"], ["-connectx"], ["-Disk"],
                                  ["-isConnect", "h", "1", "v", "c", "o", "t"]])
def test_usage_text(run, args):
    out = run(*args)
    assert out.startswith(USAGE_HEAD)
    assert out.endswith(USAGE_TAIL)
    assert out.count("\n") == 57


def test_file_arguments(run, tmp_path):
    assert run("-v", "ver.txt") == ""
    assert (tmp_path / "ver.txt").read_text() == "2.1.1046"
    assert run("-citrix", "c.txt") == ""
    assert (tmp_path / "c.txt").read_text() == "This is not a Citrix Server Agent."
    (tmp_path / "osid").write_text("Linux_E2E\n")
    assert run("-osid") == "Linux_E2E\n"
    assert run("-osid", "o.txt") == ""
    assert (tmp_path / "o.txt").read_text() == "Linux_E2E"


def test_ext_without_subcommand_prints_its_lines(run):
    out = run("-ext")
    assert out.startswith("  -ext add extname interval active\n                 Adds a locally registered extension.\n")
    assert out.endswith("  -ext menu      Menu driven screens to manage extensions.\n")


def test_cfg_mode_edits_the_connection_file_of_the_current_folder(run, tmp_path):
    (tmp_path / "remote.cfg").write_text("ID:OLD\nSV:10.0.0.1\nSP:29080\n")
    assert run("-cfg", "-id", "CID9") == "Setting id to 'CID9'.\n"
    text = (tmp_path / "remote.cfg").read_text()
    assert "ID:CID9\n" in text and "SV:10.0.0.1\n" in text


@pytest.mark.parametrize("args", [[], ["start"], ["n"]])
def test_no_option_or_a_bare_word_runs_the_dispatcher(run, args):
    # Not started by the service manager: the dispatcher refuses, quietly, with code 0.
    assert run(*args) == ""
