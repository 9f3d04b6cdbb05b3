// The lines of a text, as the readers of the system's text files take them.
// The files are written by several programs and by people, and each reader
// has always treated a CR at a line's end in its own way; the way is the
// caller's parameter here. It needs nothing but the standard library, so the
// gateway, which links none of the rest of the runtime library, reads with it.
//   zmLineEnd   what a line loses at its end besides its LF
//   zmLines     the lines of a text
//   zmEachLine  the same lines one by one, none kept
//   zmSplitAt   the fields of a line between its separators
//   zmLineFaultOf  what keeps a text from being one line of a line file
// A final LF ends the last line: no empty line follows it; an empty text has
// no line. NUL is a character like any other.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class zmLineEnd {
    None,       // nothing: every CR stays
    CrBeforeLf, // the CR of a CR LF; a last line without LF keeps every byte
    OneCr,      // one CR at the end of every line, the last one included
    EveryCr,    // every CR at the end of every line
};

// With an escape character (0: none), a LF right after it does not end the
// line: both stay in it.
std::vector<std::string> zmLines(std::string_view text, zmLineEnd end, char escape = 0);
// Each line of zmLines in its turn, a view into text, until each answers
// false.
void zmEachLine(std::string_view text, zmLineEnd end, const std::function<bool(std::string_view)> &each,
                char escape = 0);

// Every field between two separators, empty ones kept: "" is one empty field,
// and a separator at the end leaves an empty last field.
std::vector<std::string> zmSplitAt(std::string_view text, char separator);

// A value written into a line file must stay the one line it is written in:
// CR or LF would start a line of its own (a setting nobody typed), NUL ends
// the text for a reader that takes it as a C string, and a line longer than
// its reader takes is skipped or ends the reading.
enum class zmLineFault { None, Break, TooLong };
// Break when the line holds CR, LF or NUL, else TooLong when it has more
// than longest characters.
zmLineFault zmLineFaultOf(std::string_view line, size_t longest);
