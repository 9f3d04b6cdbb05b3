#include "zm/platform/winname.h"

#include <cstring>

#include "zm/platform/utf8.h"

namespace
{

bool control(char c)
{
    return static_cast<unsigned char>(c) < 0x20;
}

// An ASCII byte is never part of a longer UTF-8 sequence, so replacing one
// and mending the bytes around it are independent of each other.
template <class Bad> std::string replaced(std::string text, Bad bad)
{
    for (char &c : text)
        if (bad(c))
            c = '_';
    return zmUtf8Mend(std::move(text));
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

std::string zmWinText(std::string text)
{
    return replaced(std::move(text), control);
}

std::string zmWinNameKey(std::string name)
{
    name = zmWinName(std::move(name));
    for (char &c : name)
        c = c == '{' ? '(' : c == '}' ? ')' : c;
    return zmUtf8Fold(name);
}
