"""The meta input files that the agent updater drops into the agent home reach the server as
meta data points through the running agent."""

from comm_home import AgentHome

# What the updater's writer puts into api/update-version.mi and api/updated.mi, byte for
# byte (its unit tests hold the writer to these bytes).
UPDATER_FILES = {
    "api/update-version.mi": "col=ZM_Updater\nval=5.2.1\n",
    "api/updated.mi": "col=Updated\nval=1\n",
}


def test_updater_version_and_sync_state_reach_the_server(tmp_path, netserver):
    home = AgentHome(tmp_path, netserver)
    for name, text in UPDATER_FILES.items():
        home.write(name, text)
    home.run(passes=1)
    texts = [m.text for m in netserver.messages("m")]
    assert "CID1\nVAR1\nZM_Updater\n5.2.1\n" in texts
    assert "CID1\nVAR1\nUpdated\n1\n" in texts
    assert not any(home.exists(name) for name in UPDATER_FILES)
