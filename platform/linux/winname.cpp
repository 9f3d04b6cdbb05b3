#include "zm/platform/winname.h"

#include <cstring>

namespace
{

bool control(char c)
{
    return static_cast<unsigned char>(c) < 0x20;
}

template <class Bad> std::string replaced(std::string text, Bad bad)
{
    for (char &c : text)
        if (bad(c))
            c = '_';
    return text;
}

} // namespace

std::string zmWinName(std::string name)
{
    return replaced(std::move(name),
                    [](char c) { return control(c) || (c && std::strchr("<>:\"/\\|?*", c)); });
}

std::string zmWinLabel(std::string label)
{
    return replaced(std::move(label), [](char c) { return control(c) || c == '|'; });
}

std::string zmWinNameKey(std::string name)
{
    name = zmWinName(std::move(name));
    for (char &c : name)
        c = c == '{' ? '(' : c == '}' ? ')' : c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return name;
}
