// The desktop agent's side of the sister web client: its URL base and
// service, its posts with their level-3 lines, and the output of its tools.
//   zmDeskDefaultUrlBase, zmDeskUrlTestAddress   the two settings
//   zmSetUrlBase          -u, else AgentURL (unless skipped), else the default
//   zmDeskUseClient       the client's user agents and log for this program
//   zmDeskPost            one form post with its lines at level 3
//   (zmMaskFormField, zmMaskElement of common/secretmask.h mask its secrets)
//   zmRegisterOut         a tool's output: standard output, agent.dbg or a file
#pragma once

#include <string>

#include "common/secretmask.h"
#include "common/webclient.h"

// Values `AgentBaseURL` and `UrlTestURL` of HKLM\SOFTWARE\Tidewell\Settings,
// else the built-in ones (hosts under ".invalid", which never resolve).
std::string zmDeskDefaultUrlBase();
std::string zmDeskUrlTestAddress();

// Settles g_zmDesk.urlBase and serviceUrl and hands the service to the client.
void zmSetUrlBase(int skipRegistry);
int zmUrlBaseIsDefault();

void zmDeskUseClient();

// A form post of command; the value of maskField ("" none) and the text of
// the reply's RobotSecret never reach the log.
char *zmDeskPost(zmWebRequest *request, const char *command, const std::string &body, const char *maskField,
                 char *err);

void zmRegisterOut(const std::string &text, const char *target);
