#include "common/xml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string takeHeap(char *p)
{
    if (!p)
        return "<null>";
    std::string s(p);
    std::free(p);
    return s;
}

} // namespace

TEST(XmlTag, TableOfTexts)
{
    struct Case {
        const char *xml, *tag;
        int result;
        const char *text;      // zmXmlGetTag with a large buffer
        const char *allocated; // zmXmlGetTagAlloc
    } cases[] = {
        {"<r><a>one</a><a>two</a></r>", "a", 1, "one", "one"},
        {"</a>x<a>in</a>", "a", 1, "in", "in"}, // a closing tag before the opening one is ignored
        {"<a></a>", "a", 1, "", ""},            // empty element
        {"<a>&lt;kept&gt;</a>", "a", 1, "&lt;kept&gt;", "&lt;kept&gt;"},
        {"<ab>x</ab><a>y</a>", "a", 1, "y", "y"}, // a longer name does not open the element
        {"<A>x</A>", "a", 0, "", "<null>"},       // names compare with case
        {"<a>open only", "a", 0, "", "<null>"},
        {"no tags", "a", 0, "", "<null>"},
        {"<a>", "a", 0, "", "<null>"},               // text ends right after the opening tag
        {"<a x=\"1\">attr</a>", "a", 0, "", "attr"}, // attributes count only for the heap form
        {"<a/><a k='v'/><a\tk='v'>t</a>", "a", 0, "", "t"},
        {"", "a", 0, "", "<null>"},
        {"<a>x</a>", "", 0, "", "<null>"},
        {nullptr, "a", 0, "", "<null>"},
        {"<a>x</a>", nullptr, 0, "", "<null>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.xml ? c.xml : "NULL") + " / " + (c.tag ? c.tag : "NULL"));
        char buf[64];
        std::memset(buf, 'z', sizeof buf);
        EXPECT_EQ(zmXmlGetTag(c.xml, c.tag, buf, sizeof buf), c.result);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(takeHeap(zmXmlGetTagAlloc(c.xml, c.tag)), c.allocated);
    }
}

TEST(XmlTag, SmallBufferGetsTheStart)
{
    char buf[4];
    EXPECT_EQ(zmXmlGetTag("<id>0123456789</id>", "id", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(zmXmlGetTag("<id>x</id>", "id", buf, 0), 0);
    EXPECT_EQ(zmXmlGetTag("<id>x</id>", "id", nullptr, 4), 0);
    char one[1] = {'q'};
    EXPECT_EQ(zmXmlGetTag("<id>x</id>", "id", one, 1), 1);
    EXPECT_EQ(one[0], 0);
}

// A text longer than the buffer is cut after the last whole character that
// fits (a page's title goes into a result); a stray byte stands alone.
TEST(XmlTag, SmallBufferNeverGetsHalfACharacter)
{
    struct Case {
        const char *xml, *text;
    } cases[] = {
        {"<t>abé</t>", "ab"},     {"<t>aéx</t>", "aé"},
        {"<t>ab日本</t>", "ab"},  {"<t>ab\xe9\xe9</t>", "ab\xe9"},
        {"<t>abcdef</t>", "abc"},
    };
    for (const Case &c : cases) {
        char buf[4];
        EXPECT_EQ(zmXmlGetTag(c.xml, "t", buf, sizeof buf), 1);
        EXPECT_STREQ(buf, c.text) << c.xml;
    }
}

TEST(XmlEscape, EscapesTheFourCharacters)
{
    std::string in = "a<b&c";
    std::string out = takeHeap(zmXmlEscape(in.c_str()));
    EXPECT_EQ(out, "a&lt;b&amp;c");
    EXPECT_EQ(out.size(), in.size() + 3 + 4);
    EXPECT_EQ(takeHeap(zmXmlEscape("100% > 99%")), "100&#37; &gt; 99&#37;");
    EXPECT_EQ(zmXmlEscape("plain text"), nullptr);
    EXPECT_EQ(zmXmlEscape(""), nullptr);
    EXPECT_EQ(zmXmlEscape(nullptr), nullptr);
}

TEST(XmlEscape, AsStringKeepsATextWithNothingToEscape)
{
    const std::string withZero("no\0tag", 6); // nothing to escape: kept whole
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a<b&c", "a&lt;b&amp;c"}, {"100% > 99%", "100&#37; &gt; 99&#37;"}, {"plain", "plain"}, {"", ""},
        {withZero, withZero},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zmXmlEscaped(c.in), c.out) << c.in;
        EXPECT_EQ(zmXmlEscaped(c.in.c_str()), c.out.substr(0, c.out.find('\0'))) << c.in;
    }
    EXPECT_EQ(zmXmlEscaped(static_cast<const char *>(nullptr)), "");
}

TEST(XmlEscape, CharsOnlyReplacesWhatXmlCannotHold)
{
    EXPECT_EQ(zmXmlCharsOnly("\x1b[1mbold\x1b[0m\x01"), "\xEF\xBF\xBD[1mbold\xEF\xBF\xBD[0m\xEF\xBF\xBD");
    for (const char *kept : {"tab\tline\nreturn\r", "Spüler 日本", ""})
        EXPECT_EQ(zmXmlCharsOnly(kept), kept);
}

TEST(XmlEscape, UnescapeIsOnePassAndKeepsOtherAmpersands)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&lt;x&gt; &amp; 5&#37;", "<x> & 5%"},
        {"AT&T &nbsp; &", "AT&T &nbsp; &"},
        {"&#37", "&#37"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        zmXmlUnescape(s.data());
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
    zmXmlUnescape(nullptr);

    // Escape and unescape are each other's inverse.
    const char *original = "<tag attr=\"a&b\">50%</tag>";
    char *escaped = zmXmlEscape(original);
    ASSERT_NE(escaped, nullptr);
    zmXmlUnescape(escaped);
    EXPECT_STREQ(escaped, original);
    std::free(escaped);
}

TEST(SoapFault, ReasonUpToTheNextTagAndALineFeed)
{
    const char *kMarker = "<soap:Reason><soap:Text xml:lang=\"en\">";
    const std::string fault = std::string("<soap:Fault>") + kMarker +
                              "Server was unable to process request." +
                              "</soap:Text></soap:Reason></soap:Fault>";
    struct Case {
        std::string body;
        int size;
        int result;
        const char *reason; // the buffer afterwards ("?" untouched)
    } cases[] = {
        {fault, 64, 1, "Server was unable to process request.\n"},
        {fault, 8, 1, "Server\n"}, // size - 2 characters, the line feed and the end
        {fault, 2, 1, "\n"},
        {fault, 1, 0, "?"},
        {std::string(kMarker) + "</soap:Text>", 16, 1, "\n"},
        {std::string(kMarker) + "no closing tag", 64, 0, "?"},
        {kMarker, 64, 0, "?"},
        {"<soap:Reason><soap:Text>Other language</soap:Text>", 64, 0, "?"},
        // Cut after the last whole character that fits.
        {std::string(kMarker) + "abcdeé</soap:Text>", 8, 1, "abcde\n"},
        {std::string(kMarker) + "abcdéf</soap:Text>", 8, 1, "abcdé\n"},
    };
    for (const Case &c : cases) {
        char buf[64] = "?";
        EXPECT_EQ(zmSoapFaultReason(c.body.c_str(), buf, c.size), c.result) << c.body << " " << c.size;
        EXPECT_STREQ(buf, c.reason) << c.body << " " << c.size;
    }
    char buf[8] = "?";
    EXPECT_EQ(zmSoapFaultReason(nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(zmSoapFaultReason(fault.c_str(), nullptr, 8), 0);
}
