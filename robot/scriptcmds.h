// The commands that run code on the machine: custom, product and add-on
// scripts, and the operating-system programs netstat, ipconfig, qfarm and
// qwinsta with options.
//   zmCmdCustomScript, zmCmdProductScript, zmCmdAddon   the script handlers
//   zmCmdOsCmd              netstat, ipconfig, citrix qfarm and who
//   zmCmdSpecialCases       a "TDWL_BMP_TO_PNG_AND_SEND=" result to a Base64 PNG
//   zmCmdAddonSpecialCases  the same for add-on scripts, with its own log lines
//   zmCmdSetBmpConverter    connects the BMP to PNG conversion
#pragma once

#include "robot/cmdlist.h"

#define ZM_BMP_MARKER "TDWL_BMP_TO_PNG_AND_SEND="

void zmCmdCustomScript(zmCmd *cmd);
void zmCmdProductScript(zmCmd *cmd);
void zmCmdAddon(zmCmd *cmd);
void zmCmdOsCmd(zmCmd *cmd);
void zmCmdSpecialCases(zmCmd *cmd);
void zmCmdAddonSpecialCases(zmCmd *cmd);
// 1 when the BMP file was written as a PNG file. Without a converter every
// conversion fails ("Failed to capture screen.").
void zmCmdSetBmpConverter(int (*convert)(const char *bmpPath, const char *pngPath));
