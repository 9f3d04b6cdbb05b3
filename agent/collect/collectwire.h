// Connects the collection subsystem to the agent's start-up and thread
// table: the collection and agent-ping thread bodies, the warm-up gate, the
// module inits, and the hooks through which the core raises internal alerts
// and sends the hourly alarm status. Called once by main before the agent runs.
#pragma once

void zmCollectConnect();
