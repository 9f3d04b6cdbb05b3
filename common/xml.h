// Plain-text helpers for the small XML texts exchanged with web services:
// the text of an element, and escaping of the few characters that matter.
//
//   zmXmlGetTag       element text into a caller's buffer
//   zmXmlGetTagAlloc  element text as a new heap text (opening tags may
//                     carry attributes)
//   zmXmlEscape       new text with < > & % as entities, NULL when none
//   zmXmlEscaped      the same as a string: the text itself when none
//   zmXmlUnescape     the reverse, in place
//   zmXmlCharsOnly    a text with what XML 1.0 cannot hold replaced
//   zmSoapFaultReason the reason text of a SOAP fault reply
//
// Element names compare exactly; the text between the tags is returned as
// it stands (not unescaped). Heap texts are freed with free().
#pragma once

#include <string>

// Zero-fills buf, then copies at most size - 1 bytes of the text between the
// first "<tag>" and the next "</tag>", cut after the last whole character
// that fits. 1 when both tags were found, 0 otherwise (also for a missing
// text, name or buffer; the buffer stays empty).
int zmXmlGetTag(const char *xml, const char *tag, char *buf, int size);
// As zmXmlGetTag, where "<tag attr=...>" also opens the element; NULL when a
// tag is missing, an argument is missing or empty, or memory is out.
char *zmXmlGetTagAlloc(const char *xml, const char *tag);
// '<' "&lt;", '>' "&gt;", '&' "&amp;", '%' "&#37;". NULL for a NULL or empty
// text and when nothing needs escaping (the caller keeps its own text).
char *zmXmlEscape(const char *text);
// The escaped text, or the text as it stands when nothing needs escaping;
// a NULL text gives "".
std::string zmXmlEscaped(const std::string &text);
std::string zmXmlEscaped(const char *text);
// The text with each control character other than TAB, LF and CR (which XML
// 1.0 cannot hold, not even as an entity: a terminal's colours in a
// program's output) as U+FFFD, so that a strict reader takes the document.
std::string zmXmlCharsOnly(std::string text);
// "&gt;" "&lt;" "&amp;" "&#37;" back to their characters in one pass; any
// other '&' stays.
void zmXmlUnescape(char *text);
// The text after "<soap:Reason><soap:Text xml:lang="en">" up to the next '<'
// (at most size - 2 bytes, cut after a whole character) followed by a line
// feed, into buf (cleared first). 0 with buf untouched when there is no
// body, the marker is missing, nothing or no '<' follows it, or size is
// below 2.
int zmSoapFaultReason(const char *body, char *buf, int size);
