#include "managers/lib/overrides.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "common/override.h"
#include "common/strings.h"
#include "zm/platform/platform.h"

namespace
{

std::string trimBlanks(const std::string &s)
{
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string withoutCrLf(std::string s)
{
    for (size_t at; (at = s.find("\r\n")) != std::string::npos;)
        s.erase(at, 2);
    return s;
}

// The writer's own line break is not part of the value shown.
std::string withoutLineEnd(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace

std::string ZmOverrides::overridePath(const std::string &name, bool txt) const
{
    if (!zmOverrideNameValid(name.c_str()))
        return "";
    return home_ + ZM_PATH_SEP_STR "override" ZM_PATH_SEP_STR + name + (txt ? ".txt" : "");
}

std::string ZmOverrides::statePath(const std::string &file) const
{
    return home_ + ZM_PATH_SEP_STR "state" ZM_PATH_SEP_STR + file;
}

bool ZmOverrides::present(const std::string &name, bool txt) const
{
    std::string p = overridePath(name, txt);
    std::error_code ec;
    return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

std::string ZmOverrides::findOverrideFile(const std::string &name) const
{
    for (bool txt : {true, false}) {
        if (present(name, txt))
            return overridePath(name, txt);
    }
    return "";
}

int ZmOverrides::writeOverrideFile(const std::string &name, const std::string &value)
{
    std::string path = findOverrideFile(name);
    return writeAt(name, path.empty() ? overridePath(name, true) : path, value);
}

int ZmOverrides::writeTxtForm(const std::string &name, const std::string &value)
{
    return writeAt(name, overridePath(name, true), value);
}

int ZmOverrides::writeAt(const std::string &name, const std::string &path, const std::string &value)
{
    std::string err = "The override name is not allowed.";
    if (!path.empty()) {
        ZmFunctionsForm::zmDirCreateOrg(home_ + ZM_PATH_SEP_STR "override");
        if (fn_.zmSaveTextToFile(value, path, &err))
            return 1;
    }
    fn_.prompter().message("Override Failed",
                           "The override file '" + (path.empty() ? name : path) +
                               "' could not be written.\r" + err,
                           ZmBoxIcon::Exclamation);
    return 0;
}

int ZmOverrides::deleteFile(const std::string &path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return 1;
    fn_.prompter().message("Override Failed",
                           "The override file '" + path + "' could not be deleted.\r" + zmErrnoText(errno),
                           ZmBoxIcon::Exclamation);
    return 0;
}

int ZmOverrides::removeOverrideFile(const std::string &name)
{
    int ok = 1;
    for (bool txt : {false, true}) {
        if (present(name, txt))
            ok &= deleteFile(overridePath(name, txt));
    }
    return ok;
}

std::string ZmOverrides::readOverrideValue(const std::string &name)
{
    for (bool txt : {false, true}) {
        std::string p = overridePath(name, txt);
        if (p.empty())
            return "";
        std::string v = withoutCrLf(trimBlanks(fn_.zmGetFileContents(p, false)));
        if (!v.empty())
            return v;
    }
    return "";
}

std::string ZmOverrides::shownValue(const std::string &name, const std::string &byDefault, ZmValueCheck check)
{
    std::string path = findOverrideFile(name);
    if (path.empty())
        return byDefault;
    std::string text = fn_.zmGetFileContents(path, true);
    if (text.empty())
        return byDefault;
    bool ok = check == ZmValueCheck::Number ? ZmFunctionsForm::zmIsNumeric(text, false)
                                            : ZmFunctionsForm::zmIsValidIp(withoutLineEnd(text));
    return ok ? withoutLineEnd(text) : byDefault;
}

int ZmOverrides::setOrClearOverride(const std::string &value, const std::string &byDefault,
                                    const std::string &name)
{
    return value != byDefault ? writeOverrideFile(name, value) : removeOverrideFile(name);
}

std::string ZmOverrides::editNumericOverride(const ZmNumericOverride &row, const std::string &current,
                                             const std::function<void()> &restart)
{
    std::string lo = std::to_string(row.minimum), hi = std::to_string(row.maximum);
    std::string prompt = std::string(row.prompt) + "\r\n\r\nMin: " + lo + ", Max: " + hi +
                         "\r\nDefault: " + row.byDefault + ", Current: " + current;
    std::string answer;
    for (;;) {
        answer = fn_.zmGetInput(prompt);
        if (answer.empty() || answer == ZM_CANCEL)
            return current;
        if (!ZmFunctionsForm::zmIsNumeric(answer, false)) {
            fn_.prompter().message(row.errorTitle,
                                   "New value must be numeric with no decimal.\r\nPlease try again.",
                                   ZmBoxIcon::Exclamation);
            continue;
        }
        long n = std::strtol(answer.c_str(), nullptr, 10);
        if (n >= row.minimum && n <= row.maximum)
            break;
        fn_.prompter().message(row.errorTitle,
                               "The number must be between " + lo + " and " + hi + ".\r\nPlease try again.",
                               ZmBoxIcon::Exclamation);
    }
    if (answer == current)
        return current;
    if (row.restartQuestion) {
        if (!fn_.prompter().question("Change and Restart Confirmation", row.restartQuestion, ZmBoxIcon::None))
            return current;
        setOrClearOverride(answer, row.byDefault, row.name);
        if (restart)
            restart();
        return answer;
    }
    setOrClearOverride(answer, row.byDefault, row.name);
    return answer;
}

void ZmOverrides::requestNow(const std::string &name, const std::string &verb, const std::string &object)
{
    if (!writeOverrideFile(name, ""))
        return;
    fn_.prompter().message("Information",
                           verb + " Now Override created for " + object +
                               ".\r\n\r\nUse the F5 key to refresh this page.\r\n"
                               "Remember that the time might not update right away.\r\n"
                               "It could take some time depending on the connection to the Gateway.",
                           ZmBoxIcon::Information);
}
