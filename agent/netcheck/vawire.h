// Connects the virtual agents to the agent: the virtual-agent thread's body
// and, for the server types, the module start and the load of the list and
// configurations at start-up.
#pragma once

void zmVaConnect();
