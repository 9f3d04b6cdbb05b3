// Secrets shown on a console or in a log as a run of x, as the sister
// line's programs show them (the robot and the desktop agent alike):
//   ZM_SECRET_MASK         the run of x that stands for a secret
//   zmMaskFormField        a form body with one field's value masked
//   zmMaskElement          a page with the text of every <name> masked
//   zmRegisterLoginLines   a registration's lines of who registers
#pragma once

#include <string>
#include <vector>

#define ZM_SECRET_MASK "xxxxxxxxxxxx"

// The form body with the value of field replaced by the mask ("" field:
// the body as it stands).
std::string zmMaskFormField(const std::string &body, const char *field);
// The page with the text of every <name> element replaced by the mask (an
// element left open to the page's end included).
std::string zmMaskElement(const std::string &page, const char *name);
// "  Deploy ID = '<mask>'\n" for the login "#DEPLOYID#" (the password is the
// deploy id); else "  User ID = '%s'\n" and "  Password = <mask>\n".
std::vector<std::string> zmRegisterLoginLines(const std::string &login);
