#include "managers/lib/functionsform.h"

#include <QApplication>
#include <QListWidget>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "common/lines.h"
#include "common/strings.h"
#include "common/wholefile.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"

namespace
{

// The temporary folder of the user, as the system names it.
std::string tempFolder()
{
    const char *t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<ZmFieldBox> zmLineFaultBox(const std::string &field, zmLineFault fault, const std::string &file,
                                         size_t longest)
{
    const std::string nothing = "\rNothing has been saved.";
    switch (fault) {
    case zmLineFault::Break:
        return ZmFieldBox{"Invalid " + field,
                          field + " cannot hold a line break or a NUL character." + nothing};
    case zmLineFault::TooLong:
        return ZmFieldBox{"Invalid " + field, field + " is too long: a line of " + file + " holds at most " +
                                                  std::to_string(longest) + " characters." + nothing};
    case zmLineFault::None:
        break;
    }
    return std::nullopt;
}

void ZmFunctionsForm::zmSleep(uint32_t milliseconds)
{
    // The window stays blocked; what it shows is brought up to date first.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                w->repaint();
        }
    }
    zmPlatSleep(int64_t(milliseconds));
}

std::string ZmFunctionsForm::zmCmdLine(const std::string &exe, const std::vector<std::string> &args,
                                       bool firstLineOnly, std::string *err)
{
    if (err)
        err->clear();
    std::string tmp = tempFolder() + "/zmcmdXXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        if (err)
            *err = "Could not create a temporary file in " + tempFolder() + ": " + zmErrnoText(errno);
        return "";
    }
    close(fd);
    ZmLaunchSpec spec;
    spec.argv.push_back(exe);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.workDir = zmGetParentDir(exe);
    spec.outFile = tmp;
    ZmLaunchResult result;
    std::string launchErr, out;
    bool ran = zmLaunchRun(spec, -1, &result, &launchErr) == 1;
    if (ran)
        zmWholeFileRead(tmp, &out);
    ::unlink(tmp.c_str());
    if (!ran)
        return "";

    std::vector<std::string> lines = zmLines(out, zmLineEnd::OneCr);
    if (firstLineOnly)
        return lines.empty() ? "" : lines.front();
    std::string text;
    bool started = false;
    for (const std::string &line : lines) {
        if (!started && line.empty())
            continue;
        if (started)
            text += "\r\n";
        started = true;
        text += line;
    }
    return text;
}

std::string ZmFunctionsForm::zmTrimBlanks(const std::string &text)
{
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos)
        return "";
    return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

std::string ZmFunctionsForm::zmGetFileContents(const std::string &filename, bool withError)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(filename, ec))
        return "";
    std::string text;
    if (!zmWholeFileRead(filename, &text)) {
        if (withError)
            prompter_.message("Information", "Error opening file '" + filename + "'.",
                              ZmBoxIcon::Exclamation);
        return "";
    }
    return text;
}

bool ZmFunctionsForm::zmIsValidIp(const std::string &str)
{
    // Digits only: a sign, blanks or an exponent are no part of an address.
    return zmQuadMatches(str, ZM_QUAD_STRICT);
}

bool ZmFunctionsForm::zmIsNumeric(const std::string &mystr, bool allowDecimal)
{
    if (!allowDecimal && mystr.find('.') != std::string::npos)
        return false;
    const char *blanks = " \t\r\n";
    size_t b = mystr.find_first_not_of(blanks);
    if (b == std::string::npos)
        return false;
    size_t e = mystr.find_last_not_of(blanks);
    std::string s = mystr.substr(b, e - b + 1);
    size_t i = 0;
    if (s[0] == '+' || s[0] == '-')
        i = 1;
    int digits = 0, points = 0;
    for (; i < s.size(); ++i) {
        if (isDigit(s[i]))
            digits++;
        else if (s[i] == '.' && ++points == 1)
            continue;
        else
            return false;
    }
    return digits > 0;
}

std::string ZmFunctionsForm::zmGetInput(const std::string &prompt)
{
    std::string value;
    if (!prompter_.input(title_, prompt, &value))
        return ZM_CANCEL;
    return value;
}

int ZmFunctionsForm::zmSaveTextToFile(const std::string &text, const std::string &path, std::string *err)
{
    return zmFileWrite(path, text, err);
}

int ZmFunctionsForm::zmFileWrite(const std::string &path, const std::string &text, std::string *err)
{
    char reason[512] = "";
    std::string whole = text + "\r\n";
    if (zmFileWriteBytes(path.c_str(), whole.data(), whole.size(), 0, reason))
        return 1;
    if (err)
        *err = reason[0] ? reason : "Could not write '" + path + "'.";
    return 0;
}

void ZmFunctionsForm::zmFileDelete(const std::string &fname)
{
    ::unlink(fname.c_str());
}

int ZmFunctionsForm::zmFileCopy(const std::string &src, const std::string &dst, std::string *err)
{
    std::error_code ec;
    if (std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing, ec))
        return 1;
    if (err)
        *err = "Could not copy '" + src + "' to '" + dst + "': " + zmErrnoText(ec.value());
    return 0;
}

std::string ZmFunctionsForm::zmGetParentDir(const std::string &path)
{
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? "" : path.substr(0, cut);
}

void ZmFunctionsForm::zmDirCreateOrg(const std::string &dir)
{
    ::mkdir(dir.c_str(), 0777);
}

void ZmFunctionsForm::zmListBoxRemoveAll(QListWidget *list)
{
    for (int n = list->count(); n > 0; --n)
        delete list->takeItem(0);
}
