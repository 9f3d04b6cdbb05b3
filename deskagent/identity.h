// Registration and identity of the desktop agent: the keys from the
// overrides or the registry, the portable edition's keys, registration from
// the request file `register` or the console, and the group list.
//   zmAgentInit            returns once an agent id and secret exist
//   zmRegisterIfNeeded     registration from the override `register`
//   zmParseRegisterRequest the request file's values
//   zmRegisterAgent        one registration (m8)
//   zmParseRegisterReply   the reply's id, secret or error
//   zmStoreAgentKeys       the keys (and settings) in one registry write
//   zmMigrateRobotKeys     the portable edition's keys
//   zmConsoleRegister      -register and -reglocal
//   zmConsoleGetGroups     -getgroups (m9)
//   zmOverrideReadAll      the whole text of an override file
// Passwords, deploy ids and secrets show as runs of x in every log line,
// echo and error.
#pragma once

#include <string>

#include "deskagent/deskstate.h"

struct zmRegisterRequest {
    std::string login, pwd, url;
    std::string proxyServer, proxyPort, proxyUser, proxyPwd;
    int debug = 0;
    std::string computer, hostName, description, tag, group;
};

// Lines split at line feeds, one carriage return before each dropped; keys
// without regard to case, in table order, the value as written; an empty
// value counts as not given.
void zmParseRegisterRequest(const std::string &text, zmRegisterRequest *out);
// The request file's text with the values of PWD= and PROXYPWD= masked.
std::string zmMaskRegisterRequest(const std::string &text);

struct zmRegisterArgs {
    std::string login, password, computer, hostName, group, description, tag;
    std::string target; // "" standard output
    int echo = 0;
    int local = 0; // keys into the robot's pair file (common/robotkeys.h)
};

// 1 with id and secret; else 0 with the error text (the Error element's,
// or which element is missing).
int zmParseRegisterReply(const char *page, std::string *id, std::string *secret, std::string *error);

int zmRegisterAgent(const zmRegisterArgs &args);
void zmRegisterIfNeeded();
void zmAgentInit();

int zmStoreAgentKeys(const std::string &id, const std::string &secret, const std::string &urlBase, char *err,
                     int fromRobot);
int zmClearAgentSettings();
void zmMigrateRobotKeys();
void zmConsoleRegister(int argc, char **argv, int local);
void zmConsoleGetGroups(int argc, char **argv);

// override/<name>.txt, else override/<name>; 0 when neither exists.
int zmOverrideReadAll(const char *name, int del, std::string *text);
