#include "common/gwini.h"

const zmGwIniReader zmGwIniGatewayReader{zmLineEnd::OneCr, ZM_GW_LINE_MAX, SIZE_MAX};
const zmGwIniReader zmGwIniUpdaterReader{zmLineEnd::EveryCr, SIZE_MAX, SIZE_MAX};
const zmGwIniReader zmGwIniManagerReader{zmLineEnd::CrBeforeLf, SIZE_MAX, ZM_GW_VALUE_MAX};

std::vector<zmGwIniLine> zmGwIniRead(std::string_view text, const zmGwIniReader &how)
{
    std::vector<zmGwIniLine> lines;
    zmGwIniEach(text, how, [&lines](const zmGwIniLine &line) { lines.push_back(line); });
    return lines;
}

void zmGwIniEach(std::string_view text, const zmGwIniReader &how,
                 const std::function<void(const zmGwIniLine &)> &each)
{
    zmGwIniLine l;
    zmEachLine(text, how.lineEnd, [&](std::string_view line) {
        if (line.size() > how.longest)
            return false;
        const size_t eq = line.find('=');
        l.text.assign(line);
        l.setting = eq != std::string_view::npos;
        l.key.clear();
        l.value.clear();
        if (l.setting) {
            l.key.assign(line.substr(0, eq));
            l.value.assign(line.substr(eq + 1, how.valueMax));
        }
        each(l);
        return true;
    });
}

std::string zmGwIniRewrite(std::string_view current, const zmGwIniEdit &edit,
                           const std::vector<std::string> &added)
{
    std::string out;
    for (const zmGwIniLine &line : zmGwIniRead(current, zmGwIniManagerReader)) {
        std::optional<std::string> now = edit(line);
        out += now ? *now : line.text;
        out += "\r\n";
    }
    for (const std::string &line : added)
        out += line + "\r\n";
    return out;
}

zmLineFault zmGwIniLineFault(std::string_view line)
{
    return zmLineFaultOf(line, ZM_GW_LINE_MAX);
}

bool zmGwIniUpdaterProxy(std::string_view value)
{
    return !value.empty() && value[0] == 'y';
}
