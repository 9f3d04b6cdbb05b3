// Small readers shared by the /proc and /sys collectors: whole files, lines
// and whitespace-separated fields, without fixed buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads a whole file (procfs files report no size, so it reads to the end).
bool zmCollectReadFile(const std::string &path, std::string *out);
// Splits text at line ends; a trailing CR is dropped, empty lines are kept out.
std::vector<std::string_view> zmCollectLines(std::string_view text);
// Splits a line at runs of blanks and tabs.
std::vector<std::string_view> zmCollectFields(std::string_view line);
// Parses a whole field as an unsigned number in `base`; false when it is not one.
bool zmCollectNumber(std::string_view field, uint64_t *out, int base = 10);
