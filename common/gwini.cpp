#include "common/gwini.h"

const zmGwIniReader zmGwIniGatewayReader{zmLineEnd::OneCr, ZM_GW_LINE_MAX, SIZE_MAX};
const zmGwIniReader zmGwIniUpdaterReader{zmLineEnd::EveryCr, SIZE_MAX, SIZE_MAX};
const zmGwIniReader zmGwIniManagerReader{zmLineEnd::CrBeforeLf, SIZE_MAX, ZM_GW_VALUE_MAX};

std::vector<zmGwIniLine> zmGwIniRead(std::string_view text, const zmGwIniReader &how)
{
    std::vector<zmGwIniLine> lines;
    for (std::string &line : zmLines(text, how.lineEnd)) {
        if (line.size() > how.longest)
            break;
        size_t eq = line.find('=');
        zmGwIniLine l{std::move(line), eq != std::string::npos, "", ""};
        if (l.setting) {
            l.key = l.text.substr(0, eq);
            l.value = l.text.substr(eq + 1, how.valueMax);
            l.cut = l.text.size() - eq - 1 > how.valueMax;
        }
        lines.push_back(std::move(l));
    }
    return lines;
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
