// The managers' override and time-stamp files on a given home:
//   ZmOverrides          find, write, remove and read <home>/override/<name>
//                        (".txt" or plain form), the value a view shows, the
//                        numeric editor, the Now request
//   ZmNumericOverride    one value row of a numeric editor
// Names that could leave the override folder are refused everywhere. A form
// is present when its exact path exists (this file system compares case).
#pragma once

#include <functional>
#include <string>

#include "managers/lib/functionsform.h"

enum class ZmValueCheck { Number, Address };

struct ZmNumericOverride {
    const char *name;
    const char *prompt;
    const char *byDefault;
    long minimum, maximum;
    // The Yes/No question before a change that restarts a service; nullptr
    // when the change needs none.
    const char *restartQuestion;
    // The title of the two error boxes.
    const char *errorTitle = "Information";
};

class ZmOverrides
{
public:
    ZmOverrides(ZmFunctionsForm &fn, std::string home) : fn_(fn), home_(std::move(home)) {}

    // <home>/override/<name>.txt or <home>/override/<name>; "" for a bad name.
    std::string overridePath(const std::string &name, bool txt) const;
    // <home>/state/<file>
    std::string statePath(const std::string &file) const;
    bool present(const std::string &name, bool txt) const;
    // The .txt form when present, else the plain form when present, else "".
    std::string findOverrideFile(const std::string &name) const;
    // The value and CR LF into the form findOverrideFile gives (the .txt form
    // when neither exists), so that what is written is what readers take.
    // A failure is told in a box naming the file; 0 then.
    int writeOverrideFile(const std::string &name, const std::string &value);
    // The value and CR LF into the .txt form, whichever forms exist.
    int writeTxtForm(const std::string &name, const std::string &value);
    // Deletes both forms; 0 (after a box) when one stays.
    int removeOverrideFile(const std::string &name);
    // The plain form, else the .txt form: trimmed of blanks, CR LF pairs removed.
    std::string readOverrideValue(const std::string &name);
    // What a value row shows: the stored value (without its line break) when
    // it is non-empty and passes the check, else the default.
    std::string shownValue(const std::string &name, const std::string &byDefault, ZmValueCheck check);
    // Writes the value unless it equals the default, which removes the file.
    int setOrClearOverride(const std::string &value, const std::string &byDefault, const std::string &name);
    // Asks until a whole number within the bounds, an empty answer or a
    // cancel; writes (after the row's question, then restart()) and returns
    // the value in force.
    std::string editNumericOverride(const ZmNumericOverride &row, const std::string &current,
                                    const std::function<void()> &restart = {});
    // The empty one-shot file and the message "<verb> Now Override created ...".
    void requestNow(const std::string &name, const std::string &verb, const std::string &object);

    const std::string &home() const { return home_; }

private:
    int writeAt(const std::string &name, const std::string &path, const std::string &value);
    // Deletes one form; 0 (after a box naming it) when it stays.
    int deleteFile(const std::string &path);

    ZmFunctionsForm &fn_;
    std::string home_;
};
