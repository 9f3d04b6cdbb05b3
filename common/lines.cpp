#include "common/lines.h"

std::vector<std::string> zmLines(std::string_view text, zmLineEnd end, char escape)
{
    std::vector<std::string> lines;
    zmEachLine(
        text, end,
        [&lines](std::string_view line) {
            lines.emplace_back(line);
            return true;
        },
        escape);
    return lines;
}

void zmEachLine(std::string_view text, zmLineEnd end, const std::function<bool(std::string_view)> &each,
                char escape)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        while (escape && lf != std::string_view::npos && lf > 0 && text[lf - 1] == escape)
            lf = text.find('\n', lf + 1);
        bool ended = lf != std::string_view::npos;
        std::string_view line = text.substr(start, ended ? lf - start : std::string_view::npos);
        if (end == zmLineEnd::EveryCr) {
            while (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
        } else if (end != zmLineEnd::None && !line.empty() && line.back() == '\r' &&
                   (ended || end == zmLineEnd::OneCr)) {
            line.remove_suffix(1);
        }
        if (!each(line))
            return;
        start = ended ? lf + 1 : text.size();
    }
}

std::vector<std::string> zmSplitAt(std::string_view text, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            return fields;
        }
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

zmLineFault zmLineFaultOf(std::string_view line, size_t longest)
{
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return zmLineFault::Break;
    return line.size() > longest ? zmLineFault::TooLong : zmLineFault::None;
}
