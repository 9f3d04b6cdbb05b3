"""The communication thread against servers that spoil every session right after the login:
each failure is logged, and the logins keep to the back-off's pace instead of a reconnect
storm."""

import time

import pytest

from comm_home import AgentHome, wait_until

# manner -> what the agent logs when the session breaks, and how much faster than real time the
# agent's clock runs. A session counts as short when it ends within 60 agent seconds; reading the
# 16 MiB of a flood takes real time that the clock does not shrink (up to 5 s on a loaded machine),
# so its clock runs slower, lest its sessions count as settled and never back off.
MANNERS = {
    "close": ("Error: Reading 0 bytes from socket which is incorrect.", 20),
    "drop": ("Socket gracefully shutdown on remote end.", 20),
    "flood": ("Message of more than 16777216 bytes refused.", 3),
}


@pytest.mark.parametrize("manner", sorted(MANNERS))
def test_sessions_spoiled_after_login_are_paced(tmp_path, netserver_factory, manner):
    logged, speed = MANNERS[manner]
    server = netserver_factory(after_login=manner)
    home = AgentHome(tmp_path, server)
    started = time.monotonic()
    home.start(speed=speed)
    try:
        wait_until(lambda: len(server.logins()) >= 1, what="the first login")
        # A loaded machine may be slow to spoil the first sessions (the flood is 16 MiB):
        # the pace is measured over at least 4 s and three logins.
        wait_until(lambda: len(server.logins()) >= 3, timeout=60, what="three logins")
        time.sleep(max(0.0, started + 4 - time.monotonic()))
    finally:
        home.stop()
    agent_seconds = (time.monotonic() - started) * speed
    logins = len(server.logins())
    # Reconnecting at once would log in every 2 agent seconds; the back-off lets the
    # first sessions go at once, then waits 1 to 4, 5 to 14 and from then on 15 to 29 s.
    assert logins <= 4 + agent_seconds / 15, (logins, agent_seconds)
    text = home.log()
    assert logged in text
    assert "sessions in a row ended within 60 seconds of their login. Adding" in text
