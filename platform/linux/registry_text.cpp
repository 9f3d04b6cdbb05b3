#include "platform/linux/registry_text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "zm/platform/utf8.h"

const char ZM_REG_TEXT_HEADER[] = "REGEDIT4\n\n";

namespace
{

struct HiveNames {
    const char *longName;
    const char *shortName;
};
const HiveNames kHives[ZM_HIVE_COUNT] = {
    {"HKEY_LOCAL_MACHINE", "HKLM"},
    {"HKEY_CURRENT_USER", "HKCU"},
    {"HKEY_CLASSES_ROOT", "HKCR"},
    {"HKEY_USERS", "HKU"},
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string *out, uint32_t cp)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16LE bytes -> UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16leToUtf8(const uint8_t *p, size_t n)
{
    std::string out;
    out.reserve(n / 2);
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t u = p[i] | (p[i + 1] << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            uint32_t lo = p[i + 2] | (p[i + 3] << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                appendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(&out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

// Reads a quoted text at *s (which starts with '"'), REGEDIT4 escapes \\ and \".
bool readQuoted(std::string_view *s, std::string *out)
{
    out->clear();
    size_t i = 1;
    while (i < s->size()) {
        char c = (*s)[i];
        if (c == '"') {
            s->remove_prefix(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < s->size() && ((*s)[i + 1] == '\\' || (*s)[i + 1] == '"')) {
            out->push_back((*s)[i + 1]);
            i += 2;
            continue;
        }
        out->push_back(c);
        i++;
    }
    return false;
}

std::string escapeQuoted(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 2);
    for (char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool readHexBytes(std::string_view s, std::vector<uint8_t> *out)
{
    out->clear();
    s = trim(s);
    if (s.empty())
        return true;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        std::string_view tok = trim(s.substr(pos, comma == std::string_view::npos ? s.npos : comma - pos));
        bool last = comma == std::string_view::npos;
        if (tok.empty()) {
            // regedit leaves a comma before a line break; accept one at the very end
            return last && !out->empty();
        }
        if (tok.size() > 2)
            return false;
        int v = 0;
        for (char c : tok) {
            int d = hexDigit(c);
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        out->push_back(static_cast<uint8_t>(v));
        if (last)
            return true;
        pos = comma + 1;
    }
    return true;
}

// A string value that the quoted form carries byte for byte: one terminating
// zero and nothing the line-based text would lose.
bool quotable(const std::vector<uint8_t> &d)
{
    if (d.empty() || d.back() != 0)
        return false;
    return std::none_of(d.begin(), d.end() - 1, [](uint8_t c) { return c == 0 || c == '\r' || c == '\n'; });
}

std::string hexByte(uint8_t b)
{
    static const char digits[] = "0123456789abcdef";
    return {digits[b >> 4], digits[b & 15]};
}

// Text of a file: UTF-16LE (with its byte-order mark) becomes UTF-8, a UTF-8
// byte-order mark is dropped, anything else is taken as it is.
std::string decodeText(std::string_view raw)
{
    if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF && static_cast<uint8_t>(raw[1]) == 0xFE)
        return utf16leToUtf8(reinterpret_cast<const uint8_t *>(raw.data()) + 2, raw.size() - 2);
    if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF")
        raw.remove_prefix(3);
    return std::string(raw);
}

enum class Section { None, Valid, Deleted, Broken };

class Parser
{
public:
    explicit Parser(std::string_view raw) : text_(decodeText(raw)) {}

    ZmRegParsed run()
    {
        std::vector<std::string_view> lines;
        std::string_view rest = text_;
        while (!rest.empty()) {
            size_t nl = rest.find('\n');
            lines.push_back(rest.substr(0, nl));
            rest = nl == rest.npos ? std::string_view() : rest.substr(nl + 1);
        }
        for (size_t i = 0; i < lines.size(); i++) {
            int lineNo = static_cast<int>(i) + 1;
            std::string_view first = trim(lines[i]);
            std::string logical(first);
            // Long hex data goes on over lines that end with a backslash.
            if (!first.empty() && first.front() != '[' && first.front() != ';') {
                while (!logical.empty() && logical.back() == '\\' && i + 1 < lines.size()) {
                    logical.pop_back();
                    logical += trim(lines[++i]);
                }
            }
            line(lineNo, logical);
        }
        return std::move(out_);
    }

private:
    void error(int lineNo, const std::string &what)
    {
        out_.errors.push_back("line " + std::to_string(lineNo) + ": " + what);
    }

    void line(int lineNo, std::string_view s)
    {
        if (s.empty() || s.front() == ';')
            return;
        if (s == "REGEDIT4" || s == "Windows Registry Editor Version 5.00") {
            unicode_ = s != "REGEDIT4";
            seenHeader_ = true;
            return;
        }
        if (!seenHeader_) {
            error(lineNo, "missing REGEDIT4 header");
            seenHeader_ = true;
        }
        if (s.front() == '[')
            keyLine(lineNo, s);
        else if (s.front() == '"' || s.front() == '@')
            valueLine(lineNo, s);
        else
            error(lineNo, "not a key or value line");
    }

    void keyLine(int lineNo, std::string_view s)
    {
        section_ = Section::Broken;
        if (s.back() != ']') {
            error(lineNo, "key line without closing ']'; its values are skipped");
            return;
        }
        s = s.substr(1, s.size() - 2);
        bool del = !s.empty() && s.front() == '-';
        if (del)
            s.remove_prefix(1);
        ZmRegOp op;
        op.line = lineNo;
        if (!zmRegSplitPath(s, &op.hive, &op.path)) {
            error(lineNo, "unknown root key; its values are skipped");
            return;
        }
        if (del && op.path.empty()) {
            error(lineNo, "a root key cannot be deleted");
            return;
        }
        op.kind = del ? ZmRegOpKind::DeleteKey : ZmRegOpKind::Key;
        section_ = del ? Section::Deleted : Section::Valid;
        hive_ = op.hive;
        path_ = op.path;
        out_.ops.push_back(std::move(op));
    }

    void valueLine(int lineNo, std::string_view s)
    {
        ZmRegOp op;
        op.line = lineNo;
        if (s.front() == '@') {
            s.remove_prefix(1);
        } else if (!readQuoted(&s, &op.name)) {
            error(lineNo, "value name without closing quote");
            return;
        }
        std::string where = op.name.empty() ? "default value" : "value \"" + op.name + "\"";
        s = trim(s);
        if (s.empty() || s.front() != '=') {
            error(lineNo, where + ": '=' expected");
            return;
        }
        s = trim(s.substr(1));
        if (section_ != Section::Valid) {
            error(lineNo, where + (section_ == Section::None      ? ": value outside a key"
                                   : section_ == Section::Deleted ? ": value under a deleted key"
                                                                  : ": value under a broken key line"));
            return;
        }
        std::string bad = readData(s, &op);
        if (!bad.empty()) {
            error(lineNo, where + ": " + bad);
            return;
        }
        op.hive = hive_;
        op.path = path_;
        out_.ops.push_back(std::move(op));
    }

    // Fills op's kind and value from the text after '='; "" or what is wrong.
    std::string readData(std::string_view s, ZmRegOp *op)
    {
        op->kind = ZmRegOpKind::SetValue;
        ZmRegValue &v = op->value;
        if (s == "-") {
            op->kind = ZmRegOpKind::DeleteValue;
            return "";
        }
        if (!s.empty() && s.front() == '"') {
            std::string text;
            if (!readQuoted(&s, &text))
                return "text without closing quote";
            if (!trim(s).empty())
                return "text after the closing quote";
            v = zmRegValueSz(text);
            return "";
        }
        if (s.substr(0, 6) == "dword:") {
            std::string_view digits = s.substr(6);
            if (digits.empty() || digits.size() > 8 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return hexDigit(c) >= 0; }))
                return "dword needs 1 to 8 hex digits";
            ZmDword n = 0;
            for (char c : digits)
                n = n * 16 + static_cast<ZmDword>(hexDigit(c));
            v = zmRegValueDword(n);
            return "";
        }
        if (s.substr(0, 3) != "hex")
            return "unknown data type";
        s.remove_prefix(3);
        ZmDword type = ZM_REG_BINARY;
        if (!s.empty() && s.front() == '(') {
            size_t close = s.find(')');
            std::string_view num = s.substr(1, close == s.npos ? 0 : close - 1);
            if (close == s.npos || num.empty() || num.size() > 8 ||
                !std::all_of(num.begin(), num.end(), [](char c) { return hexDigit(c) >= 0; }))
                return "broken hex(type)";
            type = 0;
            for (char c : num)
                type = type * 16 + static_cast<ZmDword>(hexDigit(c));
            s.remove_prefix(close + 1);
        }
        if (s.empty() || s.front() != ':')
            return "':' expected after hex";
        v.type = type;
        if (!readHexBytes(s.substr(1), &v.data))
            return "broken hex bytes";
        // Version 5 files hold their strings as UTF-16; the programs read 8-bit.
        if (unicode_ && (type == ZM_REG_SZ || type == ZM_REG_EXPAND_SZ || type == ZM_REG_MULTI_SZ) &&
            v.data.size() % 2 == 0) {
            std::string u = utf16leToUtf8(v.data.data(), v.data.size());
            v.data.assign(u.begin(), u.end());
        }
        return "";
    }

    std::string text_;
    ZmRegParsed out_;
    bool seenHeader_ = false;
    bool unicode_ = false;
    Section section_ = Section::None;
    int hive_ = 0;
    std::vector<std::string> path_;
};

// Names in the order of a node's lists: by folded name, then by the bytes
// of the name, so that two that fold together have a fixed order.
bool before(std::string_view folded, std::string_view name, std::string_view otherFolded,
            std::string_view otherName)
{
    int c = folded.compare(otherFolded);
    return c != 0 ? c < 0 : name < otherName;
}

// The run of byName, or of subkeys, whose names fold to `folded`.
std::pair<size_t, size_t> valueRun(const ZmRegNode &n, std::string_view folded)
{
    auto lo = std::lower_bound(n.byName.begin(), n.byName.end(), folded, [&](uint32_t i, std::string_view f) {
        return f.compare(n.values[i].folded) > 0;
    });
    auto hi = lo;
    while (hi != n.byName.end() && n.values[*hi].folded == folded)
        ++hi;
    return {static_cast<size_t>(lo - n.byName.begin()), static_cast<size_t>(hi - n.byName.begin())};
}

// compare() rather than '<': clang 14 with libstdc++ 12 cannot rewrite a
// string-to-string_view '<' through operator<=> inside a template.
std::pair<size_t, size_t> childRun(const ZmRegNode &n, std::string_view folded)
{
    auto lo =
        std::lower_bound(n.subkeys.begin(), n.subkeys.end(), folded,
                         [](const ZmRegNode &c, std::string_view f) { return f.compare(c.folded) > 0; });
    auto hi = lo;
    while (hi != n.subkeys.end() && hi->folded == folded)
        ++hi;
    return {static_cast<size_t>(lo - n.subkeys.begin()), static_cast<size_t>(hi - n.subkeys.begin())};
}

// The index of the child that `name` names (those bytes first, else the
// first that folds the same), or npos.
size_t childAt(const ZmRegNode &n, std::string_view name, std::string_view folded)
{
    auto [lo, hi] = childRun(n, folded);
    for (size_t i = lo; i < hi; ++i)
        if (n.subkeys[i].name == name)
            return i;
    return lo < hi ? lo : std::string_view::npos;
}

// The same for values: the position in byName, or npos.
size_t valueAt(const ZmRegNode &n, std::string_view name, std::string_view folded)
{
    auto [lo, hi] = valueRun(n, folded);
    for (size_t i = lo; i < hi; ++i)
        if (n.values[n.byName[i]].name == name)
            return i;
    return lo < hi ? lo : std::string_view::npos;
}

ZmRegNode *insertChild(ZmRegNode &n, const std::string &name, std::string folded, uint32_t madeBy)
{
    auto it = std::partition_point(n.subkeys.begin(), n.subkeys.end(), [&](const ZmRegNode &c) {
        return before(c.folded, c.name, folded, name);
    });
    ZmRegNode node;
    node.name = name;
    node.folded = std::move(folded);
    node.madeBy = madeBy;
    return &*n.subkeys.insert(it, std::move(node));
}

ZmRegNodeValue *insertValue(ZmRegNode &n, const std::string &name, std::string folded, const ZmRegValue &v,
                            uint32_t madeBy)
{
    auto it = std::partition_point(n.byName.begin(), n.byName.end(), [&](uint32_t i) {
        return before(n.values[i].folded, n.values[i].name, folded, name);
    });
    n.byName.insert(it, static_cast<uint32_t>(n.values.size()));
    n.values.push_back({name, std::move(folded), v, madeBy});
    return &n.values.back();
}

// Whether two names are one under the folding of A-Z alone.
bool sameAsciiFold(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Which of the names in a run that fold like `name` a text's name meets:
// those bytes; else one that was there before the text; else one the text
// spelt the same but for ASCII case. npos: none, the name is kept apart.
template <class NameOf, class MadeBy>
size_t textMatch(size_t lo, size_t hi, std::string_view name, uint32_t pass, NameOf nameOf, MadeBy madeBy)
{
    for (size_t i = lo; i < hi; ++i)
        if (nameOf(i) == name)
            return i;
    for (size_t i = lo; i < hi; ++i)
        if (madeBy(i) != pass || sameAsciiFold(nameOf(i), name))
            return i;
    return std::string_view::npos;
}

std::atomic<uint32_t> g_textPasses{0};

} // namespace

const char *zmRegHiveName(int hive)
{
    return kHives[hive].longName;
}
const char *zmRegHiveShort(int hive)
{
    return kHives[hive].shortName;
}

int zmRegHiveOf(std::string_view rootName)
{
    std::string f = zmRegFold(rootName);
    for (int h = 0; h < ZM_HIVE_COUNT; h++)
        if (f == zmRegFold(kHives[h].longName) || f == zmRegFold(kHives[h].shortName))
            return h;
    return -1;
}

std::string zmRegFold(std::string_view s)
{
    return zmUtf8Fold(s);
}

ZmRegNode *ZmRegNode::child(std::string_view n)
{
    size_t at = childAt(*this, n, zmRegFold(n));
    return at == std::string_view::npos ? nullptr : &subkeys[at];
}

const ZmRegNode *ZmRegNode::child(std::string_view n) const
{
    return const_cast<ZmRegNode *>(this)->child(n);
}

ZmRegNode *ZmRegNode::childOrNew(const std::string &n, bool *created)
{
    std::string f = zmRegFold(n);
    size_t at = childAt(*this, n, f);
    *created = at == std::string_view::npos;
    return *created ? insertChild(*this, n, std::move(f), 0) : &subkeys[at];
}

bool ZmRegNode::removeChild(std::string_view n)
{
    size_t at = childAt(*this, n, zmRegFold(n));
    if (at == std::string_view::npos)
        return false;
    subkeys.erase(subkeys.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

ZmRegNodeValue *ZmRegNode::value(std::string_view n)
{
    size_t at = valueAt(*this, n, zmRegFold(n));
    return at == std::string_view::npos ? nullptr : &values[byName[at]];
}

const ZmRegNodeValue *ZmRegNode::value(std::string_view n) const
{
    return const_cast<ZmRegNode *>(this)->value(n);
}

void ZmRegNode::setValue(const std::string &n, const ZmRegValue &v)
{
    std::string f = zmRegFold(n);
    size_t at = valueAt(*this, n, f);
    if (at != std::string_view::npos)
        values[byName[at]].value = v; // Windows keeps the case the value was created with
    else
        insertValue(*this, n, std::move(f), v, 0);
}

bool ZmRegNode::removeValue(std::string_view n)
{
    size_t at = valueAt(*this, n, zmRegFold(n));
    if (at == std::string_view::npos)
        return false;
    uint32_t gone = byName[at];
    byName.erase(byName.begin() + static_cast<std::ptrdiff_t>(at));
    for (uint32_t &i : byName)
        if (i > gone)
            i--;
    values.erase(values.begin() + gone);
    return true;
}

ZmRegNode *ZmRegNode::find(const std::vector<std::string> &path)
{
    ZmRegNode *n = this;
    for (const std::string &p : path)
        if (!(n = n->child(p)))
            return nullptr;
    return n;
}

const ZmRegNode *ZmRegNode::find(const std::vector<std::string> &path) const
{
    return const_cast<ZmRegNode *>(this)->find(path);
}

void zmRegCanonical(int hive, std::vector<std::string> *parts)
{
    if (hive == ZM_HIVE_HKLM && parts->size() >= 2 && zmRegFold((*parts)[0]) == "system" &&
        zmRegFold((*parts)[1]) == "currentcontrolset")
        (*parts)[1] = "ControlSet001";
}

std::vector<std::string> zmRegSplitSubKey(int hive, std::string_view subKey)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= subKey.size()) {
        size_t bs = subKey.find('\\', pos);
        std::string_view part = subKey.substr(pos, bs == subKey.npos ? subKey.npos : bs - pos);
        if (!part.empty())
            parts.emplace_back(part);
        if (bs == subKey.npos)
            break;
        pos = bs + 1;
    }
    zmRegCanonical(hive, &parts);
    return parts;
}

bool zmRegSplitPath(std::string_view full, int *hive, std::vector<std::string> *parts)
{
    size_t bs = full.find('\\');
    *hive = zmRegHiveOf(full.substr(0, bs));
    if (*hive < 0)
        return false;
    *parts = zmRegSplitSubKey(*hive, bs == full.npos ? std::string_view() : full.substr(bs + 1));
    return true;
}

bool zmRegNameWritable(std::string_view name)
{
    return name.find_first_of(std::string_view("\r\n\0", 3)) == name.npos;
}

ZmRegParsed zmRegParseText(std::string_view text)
{
    return Parser(text).run();
}

ZmRegTextPass::ZmRegTextPass(int h) : id(++g_textPasses), hive(h) {}

namespace
{

// The path of a node reached through `names`, for a line of the pass.
std::string shownPath(int hive, const std::vector<const std::string *> &names)
{
    std::string out = zmRegHiveName(hive);
    for (const std::string *n : names)
        out += '\\' + *n;
    return out;
}

// The child a text's key name reaches, made when missing (kept apart from
// the names the text spelt otherwise, as textMatch says).
ZmRegNode *textChild(ZmRegNode *n, const std::string &name, ZmRegTextPass &pass,
                     std::vector<const std::string *> &names)
{
    std::string f = zmRegFold(name);
    auto [lo, hi] = childRun(*n, f);
    size_t at = textMatch(
        lo, hi, name, pass.id, [&](size_t i) -> const std::string & { return n->subkeys[i].name; },
        [&](size_t i) { return n->subkeys[i].madeBy; });
    if (at != std::string_view::npos) {
        names.push_back(&n->subkeys[at].name);
        return &n->subkeys[at];
    }
    std::string other = lo < hi ? n->subkeys[lo].name : std::string();
    ZmRegNode *made = insertChild(*n, name, std::move(f), pass.id);
    if (lo < hi) {
        std::string parent = shownPath(pass.hive, names);
        pass.apart.push_back("keys \"" + parent + "\\" + other + "\" and \"" + parent + "\\" + name + "\"");
    }
    names.push_back(&made->name);
    return made;
}

void textValue(ZmRegNode *n, const ZmRegOp &op, ZmRegTextPass &pass,
               const std::vector<const std::string *> &names)
{
    std::string f = zmRegFold(op.name);
    auto [lo, hi] = valueRun(*n, f);
    size_t at = textMatch(
        lo, hi, op.name, pass.id,
        [&](size_t i) -> const std::string & { return n->values[n->byName[i]].name; },
        [&](size_t i) { return n->values[n->byName[i]].madeBy; });
    if (at != std::string_view::npos) {
        n->values[n->byName[at]].value = op.value;
        return;
    }
    std::string other = lo < hi ? n->values[n->byName[lo]].name : std::string();
    insertValue(*n, op.name, std::move(f), op.value, pass.id);
    if (lo < hi)
        pass.apart.push_back("values \"" + other + "\" and \"" + op.name + "\" of \"" +
                             shownPath(pass.hive, names) + "\"");
}

} // namespace

void zmRegApplyOp(ZmRegNode *root, const ZmRegOp &op, ZmRegTextPass *pass)
{
    if (op.kind == ZmRegOpKind::DeleteKey || op.kind == ZmRegOpKind::DeleteValue) {
        std::vector<std::string> parent = op.path;
        std::string last;
        if (op.kind == ZmRegOpKind::DeleteKey) {
            last = parent.back();
            parent.pop_back();
        }
        ZmRegNode *n = root->find(parent);
        if (n && op.kind == ZmRegOpKind::DeleteKey)
            n->removeChild(last);
        else if (n)
            n->removeValue(op.name);
        return;
    }
    ZmRegNode *n = root;
    if (!pass) {
        bool created = false;
        for (const std::string &p : op.path)
            n = n->childOrNew(p, &created);
        if (op.kind == ZmRegOpKind::SetValue)
            n->setValue(op.name, op.value);
        return;
    }
    std::vector<const std::string *> names;
    for (const std::string &p : op.path)
        n = textChild(n, p, *pass, names);
    if (op.kind == ZmRegOpKind::SetValue)
        textValue(n, op, *pass, names);
}

std::string zmRegFormatValue(const std::string &name, const ZmRegValue &v)
{
    std::string line = name.empty() ? "@=" : "\"" + escapeQuoted(name) + "\"=";
    if (v.type == ZM_REG_SZ && quotable(v.data)) {
        line += '"';
        line +=
            escapeQuoted(std::string_view(reinterpret_cast<const char *>(v.data.data()), v.data.size() - 1));
        line += "\"\n";
        return line;
    }
    if (v.type == ZM_REG_DWORD && v.data.size() == 4) {
        char buf[16];
        uint32_t n =
            v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
        snprintf(buf, sizeof buf, "dword:%08x\n", n);
        return line + buf;
    }
    if (v.type == ZM_REG_BINARY) {
        line += "hex:";
    } else {
        char buf[24];
        snprintf(buf, sizeof buf, "hex(%x):", v.type);
        line += buf;
    }
    size_t col = line.size();
    for (size_t i = 0; i < v.data.size(); i++) {
        line += hexByte(v.data[i]);
        col += 2;
        if (i + 1 < v.data.size()) {
            line += ',';
            if (++col >= 77) {
                line += "\\\n  ";
                col = 2;
            }
        }
    }
    line += '\n';
    return line;
}

void zmRegFormatKey(std::string *out, const std::string &path, const ZmRegNode &node, bool isHiveRoot)
{
    if (!isHiveRoot || !node.values.empty()) {
        *out += '[';
        *out += path;
        *out += "]\n";
        for (const ZmRegNodeValue &v : node.values)
            *out += zmRegFormatValue(v.name, v.value);
        *out += '\n';
    }
    for (const ZmRegNode &c : node.subkeys)
        zmRegFormatKey(out, path + "\\" + c.name, c, false);
}
