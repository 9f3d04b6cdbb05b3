#include "common/secretmask.h"

#include <cstring>

std::string zmMaskFormField(const std::string &body, const char *field)
{
    if (!field || !*field)
        return body;
    std::string key = std::string(field) + "=";
    std::string out;
    size_t at = 0;
    while (at <= body.size()) {
        size_t end = body.find('&', at);
        std::string pair = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (pair.compare(0, key.size(), key) == 0)
            pair = key + ZM_SECRET_MASK;
        out += pair;
        if (end == std::string::npos)
            break;
        out += '&';
        at = end + 1;
    }
    return out;
}

std::string zmMaskElement(const std::string &page, const char *name)
{
    std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
    std::string out = page;
    size_t at = 0;
    while ((at = out.find(open, at)) != std::string::npos) {
        size_t start = at + open.size();
        size_t end = out.find(close, start);
        if (end == std::string::npos)
            end = out.size();
        out.replace(start, end - start, ZM_SECRET_MASK);
        at = start + std::strlen(ZM_SECRET_MASK);
    }
    return out;
}

std::vector<std::string> zmRegisterLoginLines(const std::string &login)
{
    // A deploy id lets anyone who holds it register machines to the account.
    if (login == "#DEPLOYID#")
        return {"  Deploy ID = '" ZM_SECRET_MASK "'\n"};
    return {"  User ID = '" + login + "'\n", "  Password = " ZM_SECRET_MASK "\n"};
}
