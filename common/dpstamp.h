// The 14-digit stamp of a data-point id ("%Y%m%d%H%M%S"), counted on the
// calendar: the agent's ids and the gateway's status packets both run on
// from their last id with it when the clock gives no later one. In the small
// library zm_shared, since the gateway links none of the rest of the runtime
// library.
//   zmStampNextSecond   the stamp one calendar second after a stamp
#pragma once

#include <string>

// Counting on the calendar rather than re-reading the local time of the last
// time plus one keeps the ids increasing also where the local time repeats an
// hour (the end of summer time) or a stamp carries the server time offset. A
// text that is no stamp comes back as it is.
std::string zmStampNextSecond(const std::string &stamp);
