// Events as Windows has them, for every program:
//   zmCreateEvent           manual reset (set until reset, releases every
//                           waiter) or auto reset (releases one waiter and
//                           resets itself), initially set or not
//   zmSetEvent, zmResetEvent
//   zmWaitForSingleObject   ZM_WAIT_OBJECT_0 once set, ZM_WAIT_TIMEOUT when
//                           the time ran out, ZM_WAIT_FAILED without an event
//   zmCloseEvent            no waiter may remain
// Time-outs are milliseconds of the platform clock (clock.h): shorter when it
// runs faster, and in fake mode a wait that is not ended by a set moves the
// clock as a sleep would (auto-advance) or lasts until a test has moved the
// clock past its end.
#pragma once

#include "zm/platform/platform.h"

struct ZmEventRec;
using ZmEvent = ZmEventRec *;

constexpr ZmDword ZM_INFINITE = 0xFFFFFFFF;
enum : ZmDword { ZM_WAIT_OBJECT_0 = 0, ZM_WAIT_TIMEOUT = 258, ZM_WAIT_FAILED = 0xFFFFFFFF };

ZmEvent zmCreateEvent(bool manualReset, bool initialState);
// False with ZM_ERROR_INVALID_HANDLE in the last error for a null event.
bool zmSetEvent(ZmEvent event);
bool zmResetEvent(ZmEvent event);
ZmDword zmWaitForSingleObject(ZmEvent event, ZmDword timeoutMs);
void zmCloseEvent(ZmEvent event);
