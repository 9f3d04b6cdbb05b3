// Small readers shared by the /proc and /sys collectors: whole files, lines
// and whitespace-separated fields, without fixed buffers. The walkers
// (zmCollectEachLine, zmCollectFieldsInto) allocate nothing, for files read
// on every poll.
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
// The first `max` fields of a line into `fields`; returns how many there were.
size_t zmCollectFieldsInto(std::string_view line, std::string_view *fields, size_t max);
// Calls `each` with every line as zmCollectLines gives them; `each` returns
// false to stop.
template <class F> void zmCollectEachLine(std::string_view text, F each)
{
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && !each(line))
            return;
    }
}
// Parses a whole field as an unsigned number in `base`; false when it is not one.
bool zmCollectNumber(std::string_view field, uint64_t *out, int base = 10);
