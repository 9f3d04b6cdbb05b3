#include "robot/resulttext.h"

namespace
{

bool control(char c)
{
    return static_cast<unsigned char>(c) < 0x20;
}

} // namespace

std::string zmCellText(std::string name)
{
    for (char &c : name)
        c = c == '{' ? '(' : c == '}' ? ')' : control(c) ? '_' : c;
    return name;
}

std::string zmShownText(std::string name)
{
    for (size_t i = 0; i < name.size(); ++i)
        if (control(name[i]))
            name[i] = '_';
        else if (name[i] == '{' && i + 1 < name.size() && name[i + 1] == '!')
            name[i] = '(';
    return name;
}

std::string zmFieldText(std::string name)
{
    for (char &c : name)
        if (control(c) || c == '|')
            c = '_';
    return name;
}
