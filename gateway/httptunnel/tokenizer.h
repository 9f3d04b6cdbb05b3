// Small services under the configuration cache and the status packets:
//   Tokenizer       cuts a text at a delimiter of one or more characters;
//                   with collapse, runs of the delimiter count as one; one
//                   delimiter at either end of the text is dropped; a read
//                   position walks the text, so that a text of many tokens
//                   costs its length once
//   getAgentHome    the monitoring agent's home: `home_dir` of its service
//                   key, else the folder "agent" beside the gateway home
//   makeDpId        a data-point id ("%Y%m%d%H%M%S", local time) for a time,
//                   unique and increasing across the process: an id not
//                   above the last one is the last one plus 1 s, counted on
//                   the calendar (also through the repeated autumn hour)
#pragma once

#include <ctime>
#include <string>

class Tokenizer
{
public:
    Tokenizer(const std::string &text, const std::string &delimiter, bool collapse);
    bool hasMoreTokens() const { return at_ < text_.size(); }
    // Empty when nothing remains; may be empty between two delimiters.
    std::string nextToken();

private:
    std::string text_, delimiter_;
    size_t at_ = 0; // where the remaining text begins
};

constexpr char ZM_AGENT_SERVICE_KEY_GW[] = "SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent";
constexpr size_t ZM_AGENT_HOME_MAX = 1024;

// False (and *home empty) when neither the value nor a gateway home is set.
bool getAgentHome(std::string *home);
std::string makeDpId(time_t t);
// For tests: forget the last id, so that the next is its time's own.
void makeDpIdReset();
// The 14-digit local-time stamp of a time, the base of every id and stamp.
std::string localStamp(time_t t);
