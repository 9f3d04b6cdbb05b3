// Connects the network checks, virtual agents and extensions to the agent's
// start-up and thread table: each module's connect function sets its thread
// body, module init and hooks. Called once by main before the agent runs.
#pragma once

void zmNetcheckConnect();
