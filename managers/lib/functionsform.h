// The managers' helpers for commands, files, input and checks (one object per
// window, no state of its own beyond the prompter and the program's title):
//   zmSleep             repaint, then a pause on the platform clock
//   zmCmdLine           run a console program, capture what it printed
//   zmGetFileContents   a whole file as bytes
//   zmIsValidIp, zmIsNumeric   checks of typed values
//   zmTrimBlanks        a typed value with its blanks cut at both ends
//   ZmEmptyField        the box of a required field left empty
//   zmLineFaultBox      the box of a field that cannot be one line of its file
//   zmGetInput          an input box ("ZM_CANCEL" when cancelled)
//   zmSaveTextToFile, zmFileWrite   a text and CR LF as the whole file
//   zmFileDelete, zmFileCopy, zmGetParentDir, zmDirCreateOrg   file names
//   zmListBoxRemoveAll  empties a list box
// Callers pass every path; nothing here knows a home.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/lines.h"
#include "managers/lib/prompter.h"

class QListWidget;

#define ZM_CANCEL "ZM_CANCEL"

struct ZmEmptyField {
    const char *title;
    const char *text;
};

struct ZmFieldBox {
    std::string title, text;
};
// For a value of the field that the save refuses (a line break, NUL, or a
// line longer than the reader of file takes); nullopt for zmLineFault::None.
std::optional<ZmFieldBox> zmLineFaultBox(const std::string &field, zmLineFault fault, const std::string &file,
                                         size_t longest);

class ZmFunctionsForm
{
public:
    ZmFunctionsForm(ZmPrompter &prompter, std::string title) : prompter_(prompter), title_(std::move(title))
    {
    }

    void zmSleep(uint32_t milliseconds);
    // Runs exe with each element of args as one argument, in the program's
    // own folder (the console modes take it as their home), without a time
    // limit. Standard output goes through a temporary file that is always
    // removed; standard error is discarded. All lines from the first
    // non-empty one, joined by CR LF, or with firstLineOnly the first line.
    // A missing or non-executable program gives the empty text; so does a
    // temporary file that cannot be made, with the reason in *err.
    std::string zmCmdLine(const std::string &exe, const std::vector<std::string> &args,
                          bool firstLineOnly = false, std::string *err = nullptr);
    // "" for a missing file (no box); on a read error "" and, with
    // withError, the box "Error opening file '<name>'.".
    std::string zmGetFileContents(const std::string &filename, bool withError);
    static bool zmIsValidIp(const std::string &str);
    // Blanks and line breaks around an optionally signed decimal number;
    // no exponent; with allowDecimal false no "." anywhere.
    static bool zmIsNumeric(const std::string &mystr, bool allowDecimal);
    // Only blanks are cut; tabs and line breaks stay.
    static std::string zmTrimBlanks(const std::string &text);
    std::string zmGetInput(const std::string &prompt);
    // 1 when the file holds the text and CR LF, else 0 and *err.
    int zmSaveTextToFile(const std::string &text, const std::string &path, std::string *err = nullptr);
    int zmFileWrite(const std::string &path, const std::string &text, std::string *err = nullptr);
    static void zmFileDelete(const std::string &fname);
    static int zmFileCopy(const std::string &src, const std::string &dst, std::string *err = nullptr);
    // The path without its last component ('/' or '\'), "" without one.
    static std::string zmGetParentDir(const std::string &path);
    static void zmDirCreateOrg(const std::string &dir);
    static void zmListBoxRemoveAll(QListWidget *list);
    // Lines without their line breaks (LF, or CR LF); a last line break ends
    // the last line and starts none.

    const std::string &title() const { return title_; }
    ZmPrompter &prompter() { return prompter_; }

private:
    ZmPrompter &prompter_;
    std::string title_;
};
