#include "gateway/httptunnel/tokenizer.h"

#include <mutex>
#include <vector>

#include "common/dpstamp.h"
#include "gateway/httptunnel/home.h"
#include "zm/platform/registry.h"

namespace
{
bool startsWith(const std::string &text, size_t at, const std::string &part)
{
    return text.compare(at, part.size(), part) == 0;
}

bool endsWith(const std::string &text, const std::string &part)
{
    return text.size() >= part.size() && startsWith(text, text.size() - part.size(), part);
}

struct DpStamp {
    std::mutex lock;
    std::string lastId;
};

DpStamp &dpStamp()
{
    static DpStamp stamp;
    return stamp;
}
} // namespace

Tokenizer::Tokenizer(const std::string &text, const std::string &delimiter, bool collapse)
{
    if (text.empty() || delimiter.empty())
        return;
    delimiter_ = delimiter;
    if (!collapse) {
        text_ = text;
    } else {
        text_.reserve(text.size());
        for (size_t at = 0; at < text.size();) {
            if (!startsWith(text, at, delimiter)) {
                text_ += text[at++];
                continue;
            }
            text_ += delimiter;
            while (startsWith(text, at, delimiter))
                at += delimiter.size();
        }
    }
    if (startsWith(text_, 0, delimiter))
        at_ = delimiter.size();
    if (text_.size() - at_ >= delimiter.size() && endsWith(text_, delimiter))
        text_.resize(text_.size() - delimiter.size());
}

std::string Tokenizer::nextToken()
{
    if (at_ >= text_.size())
        return "";
    const size_t from = at_;
    size_t end = text_.find(delimiter_, from);
    if (end == std::string::npos) {
        at_ = text_.size();
        return text_.substr(from);
    }
    at_ = end + delimiter_.size();
    return text_.substr(from, end - from);
}

bool getAgentHome(std::string *home)
{
    home->clear();
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, ZM_AGENT_SERVICE_KEY_GW, 0, ZM_KEY_QUERY_VALUE, &key) ==
        ZM_ERROR_SUCCESS) {
        std::string text;
        ZmLong rc = zmRegQueryText(key, "home_dir", ZM_AGENT_HOME_MAX, &text);
        zmRegCloseKey(key);
        if (rc == ZM_ERROR_SUCCESS && !text.empty()) {
            *home = text;
            return true;
        }
    }
    // The homes of one machine sit side by side: the agent's beside ours,
    // never below whatever folder the process happens to run in.
    std::string gateway;
    getBaseDir(&gateway);
    while (gateway.size() > 1 && (gateway.back() == '/' || gateway.back() == '\\'))
        gateway.pop_back();
    size_t cut = gateway.find_last_of("/\\");
    if (gateway.empty() || cut == std::string::npos)
        return false;
    *home = gateway.substr(0, cut + 1) + "agent";
    return true;
}

std::string localStamp(time_t t)
{
    struct tm tm {
    };
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

std::string makeDpId(time_t t)
{
    std::string id = localStamp(t);
    DpStamp &stamp = dpStamp();
    std::lock_guard<std::mutex> hold(stamp.lock);
    if (!stamp.lastId.empty() && id <= stamp.lastId) {
        // On the calendar of the last id: where the local hour repeats, its
        // local time one second on would be an id handed out an hour before.
        id = zmStampNextSecond(stamp.lastId);
    }
    stamp.lastId = id;
    return id;
}

void makeDpIdReset()
{
    DpStamp &stamp = dpStamp();
    std::lock_guard<std::mutex> hold(stamp.lock);
    stamp.lastId.clear();
}
