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

std::string zmFieldText(std::string name)
{
    for (char &c : name)
        if (control(c) || c == '|')
            c = '_';
    return name;
}
