#include "platform/linux/collect_file.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

bool zmCollectReadFile(const std::string &path, std::string *out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

std::vector<std::string_view> zmCollectLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    zmCollectEachLine(text, [&](std::string_view line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

namespace
{
// The next field at or after `*at`, which moves past it; empty at the end.
std::string_view nextField(std::string_view line, size_t *at)
{
    size_t i = *at;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t')
        ++i;
    *at = i;
    return line.substr(start, i - start);
}
} // namespace

std::vector<std::string_view> zmCollectFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    for (std::string_view f = nextField(line, &at); !f.empty(); f = nextField(line, &at))
        fields.push_back(f);
    return fields;
}

size_t zmCollectFieldsInto(std::string_view line, std::string_view *fields, size_t max)
{
    size_t n = 0, at = 0;
    for (std::string_view f; n < max && !(f = nextField(line, &at)).empty();)
        fields[n++] = f;
    return n;
}

bool zmCollectNumber(std::string_view field, uint64_t *out, int base)
{
    if (field.empty())
        return false;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), *out, base);
    return ec == std::errc() && end == field.data() + field.size();
}
