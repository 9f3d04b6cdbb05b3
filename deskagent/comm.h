// The desktop agent's communication thread and its exchanges with the agent
// web service:
//   comThread, zmcomThreadInit, zmComPass   the thread, its start, one pass
//   zmUpdateCheck          m2 and the map file per product, m4 on a change
//   zmSendOutOfDate        m4 (and C1's override `outofdate`)
//   zmGetListOfComponentsAllowedToUpdate   m5, then the parser below
//   zmUpdateAllowedParser  the allowed flags and tmp/download/list.txt
//   zmProductResetAllowUpdate   allowed = no package known in production
//   zmSendProductVersion   m6 for every product that must report
//   zmComBetaBase          the beta base (a setting, https by default)
//   zmComRegister          connects comThread as the spine's thread
// Walks of the product list hold the list lock only to collect the records
// (records are never freed), and a product's mutex only while its record is
// read or changed, never across a request: what a request needs is copied
// first and its answer applied after, so installs and product checks never
// wait for a web server.
#pragma once

#include <string>

#include "common/log.h"

struct zmProductRec;

extern zmDebugRec *zmDbgDeskComm;

void comThread();
void zmcomThreadInit();
// One pass of the loop (the overrides, the three intervals); the timers run
// on tick seconds, as the main loop's do.
void zmComPass();
void zmUpdateCheck();
int zmSendOutOfDate(zmProductRec *rec, int outOfDate);
void zmGetListOfComponentsAllowedToUpdate();
// 0 with err when the page holds no ArrayOfNV (flags and list unchanged).
int zmUpdateAllowedParser(const char *page, char *err);
void zmProductResetAllowUpdate();
void zmSendProductVersion();
// `BetaBaseURL` of HKLM\SOFTWARE\Tidewell\Settings (else a built-in https
// host), with the path "/tdwl-beta".
std::string zmComBetaBase();
void zmComRegister();
// Tests: the timers due at once, the force cleared.
void zmComReset();
