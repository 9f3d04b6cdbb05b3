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
    // Appended piece by piece through the page: a replace in place would
    // move the rest of a long page once for every element.
    std::string out;
    out.reserve(page.size());
    size_t at = 0;
    for (size_t found; (found = page.find(open, at)) != std::string::npos;) {
        size_t start = found + open.size();
        out.append(page, at, start - at);
        out += ZM_SECRET_MASK;
        size_t end = page.find(close, start);
        at = end == std::string::npos ? page.size() : end;
    }
    out.append(page, at, std::string::npos);
    return out;
}

std::vector<std::string> zmRegisterLoginLines(const std::string &login)
{
    // A deploy id lets anyone who holds it register machines to the account.
    if (login == "#DEPLOYID#")
        return {"  Deploy ID = '" ZM_SECRET_MASK "'\n"};
    return {"  User ID = '" + login + "'\n", "  Password = " ZM_SECRET_MASK "\n"};
}
