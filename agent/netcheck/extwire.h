// Connects the extensions to the agent: the extension thread's body, the
// module start-up, the stop path that ends running programs, the queues the
// communication thread flushes and the request for the extensions' meta
// data point after the agent's own.
#pragma once

void zmExtConnect();
