// Small readers shared by the /proc and /sys collectors: whole files, lines
// and whitespace-separated fields, without fixed buffers. The walkers
// (zmCollectEachLine, zmCollectFieldsInto) allocate nothing, for files read
// on every poll; ZmCollectKeptFile reads such a file again through one
// descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads a whole file (procfs files report no size, so it reads to the end).
bool zmCollectReadFile(const std::string &path, std::string *out);

// A file read whole on every poll. On procfs it is held open and read again
// from its start, which gives the values of now without the path walk, open
// and close of each read; a process made by fork opens its own, so that a
// file of /proc/self is always the reader's. Anywhere else (a fixture tree,
// whose files tests replace between reads) it is opened for every read.
class ZmCollectKeptFile
{
public:
    // oneRead: procfs gives the whole file in one read (a file of one record,
    // as stat, uptime, meminfo or a process's status), so a read that does
    // not fill the buffer is its end and no read of the end follows.
    explicit ZmCollectKeptFile(bool oneRead = false) : oneRead_(oneRead) {}
    ~ZmCollectKeptFile();
    ZmCollectKeptFile(const ZmCollectKeptFile &) = delete;
    ZmCollectKeptFile &operator=(const ZmCollectKeptFile &) = delete;
    // The whole file at path, as zmCollectReadFile reads it; the text stays
    // valid until the next read.
    bool read(const std::string &path, std::string_view *text);
    // For a file whose descriptor procfs marks when its text changes (the
    // mount tables: poll gives POLLPRI): false only while the file is held
    // and unmarked since the last look, so that the last read still stands.
    bool mayHaveChanged(const std::string &path);
    // The descriptors all kept files hold now, which the program's own
    // handle count leaves out.
    static size_t held();

private:
    void drop();
    bool oneRead_;
    int fd_ = -1;
    bool kept_ = false; // fd_ is held between reads (procfs)
    std::string path_;
    unsigned forks_ = 0; // the process's fork count when fd_ was opened
    std::string buf_;
};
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
