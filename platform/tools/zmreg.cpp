// zmreg: reads and changes the platform registry from the command line
// (get, set, delete, export, import), for tests, scripts and installers.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "zm/platform/platform.h"
#include "zm/platform/registry.h"

namespace
{

const char kUsage[] =
    "usage: zmreg get KEY NAME\n"
    "       zmreg set KEY NAME VALUE... [sz|expand|multi|dword|binary]\n"
    "       zmreg delete KEY [NAME]\n"
    "       zmreg export [KEY]\n"
    "       zmreg import FILE\n"
    "KEY is HKLM\\SOFTWARE\\... or HKEY_LOCAL_MACHINE\\SOFTWARE\\... (also HKCU, HKCR, HKU).\n"
    "NAME \"\" or (default) is the key's default value; delete without NAME deletes the key.\n"
    "set creates the key; the type is sz unless a type word follows at least one VALUE:\n"
    "  sz, expand  VALUE is the text (stored with its terminating zero)\n"
    "  multi       each VALUE is one string; inside a VALUE the two characters \\0\n"
    "              separate strings too: zmreg set KEY NAME a b multi = zmreg set KEY NAME 'a\\0b' multi\n"
    "  dword       VALUE is decimal or 0x hexadecimal\n"
    "  binary      VALUE is hex bytes: 01,ab,ff or 01abff\n"
    "get prints text, a dword in decimal, a multi-string one string a line, other data as hex bytes.\n"
    "The registry is under $ZM_PLATFORM_ROOT/registry (default /var/lib/zmplatform).\n";

int fail(const std::string &what)
{
    std::cerr << "zmreg: " << what << "\n";
    return 1;
}

std::string codeText(ZmLong rc)
{
    std::string t = zmPlatErrorText(static_cast<ZmDword>(rc));
    return t.empty() ? "error " + std::to_string(rc) : t;
}

std::string valueName(const std::string &arg)
{
    return arg == "(default)" ? std::string() : arg;
}

bool parseDword(const std::string &s, ZmDword *out)
{
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long n =
        std::strtoull(s.c_str(), &end, s.size() > 2 && (s[1] == 'x' || s[1] == 'X') ? 16 : 10);
    if (errno || *end || n > 0xFFFFFFFFull)
        return false;
    *out = static_cast<ZmDword>(n);
    return true;
}

bool parseHex(const std::string &s, std::vector<uint8_t> *out)
{
    std::string digits;
    for (char c : s) {
        if (c == ',' || c == ' ' || c == ':')
            digits += ' ';
        else if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else
            return false;
    }
    std::istringstream in(digits);
    std::string tok;
    while (in >> tok) {
        if (tok.size() % 2)
            tok = "0" + tok;
        for (size_t i = 0; i < tok.size(); i += 2)
            out->push_back(static_cast<uint8_t>(std::stoi(tok.substr(i, 2), nullptr, 16)));
    }
    return true;
}

std::string hexText(const std::vector<uint8_t> &d)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < d.size(); i++) {
        snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", d[i]);
        out += buf;
    }
    return out;
}

void printValue(const ZmRegValue &v)
{
    std::string text(v.data.begin(), v.data.end());
    if (v.type == ZM_REG_SZ || v.type == ZM_REG_EXPAND_SZ) {
        std::cout << text.substr(0, text.find('\0')) << "\n";
    } else if (v.type == ZM_REG_DWORD && v.data.size() == 4) {
        std::cout << (v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<ZmDword>(v.data[3]) << 24)
                  << "\n";
    } else if (v.type == ZM_REG_MULTI_SZ) {
        size_t pos = 0;
        while (pos < text.size() && text[pos] != '\0') {
            size_t end = text.find('\0', pos);
            std::cout << text.substr(pos, end - pos) << "\n";
            pos = end == std::string::npos ? text.size() : end + 1;
        }
    } else {
        std::cout << hexText(v.data) << "\n";
    }
}

// The value of `set` from its VALUE arguments and type word; "" or what is wrong.
std::string buildValue(const std::vector<std::string> &args, const std::string &type, ZmRegValue *v)
{
    if (type == "multi") {
        std::vector<std::string> strings;
        for (const std::string &a : args) {
            size_t pos = 0, sep;
            while ((sep = a.find("\\0", pos)) != std::string::npos) {
                strings.push_back(a.substr(pos, sep - pos));
                pos = sep + 2;
            }
            strings.push_back(a.substr(pos));
        }
        *v = zmRegValueMulti(strings);
        return "";
    }
    if (args.size() != 1)
        return "one VALUE expected for type " + type;
    if (type == "sz" || type == "expand") {
        *v = zmRegValueSz(args[0], type == "sz" ? ZM_REG_SZ : ZM_REG_EXPAND_SZ);
    } else if (type == "dword") {
        ZmDword n;
        if (!parseDword(args[0], &n))
            return "not a dword: " + args[0];
        *v = zmRegValueDword(n);
    } else {
        v->type = ZM_REG_BINARY;
        if (!parseHex(args[0], &v->data))
            return "not hex bytes: " + args[0];
    }
    return "";
}

int run(const std::vector<std::string> &a)
{
    if (a.empty())
        return fail("command expected (zmreg --help for usage)");
    const std::string &cmd = a[0];
    if (cmd == "get" && a.size() == 3) {
        ZmRegValue v;
        ZmLong rc = zmRegGet(a[1], valueName(a[2]), &v);
        if (rc != ZM_ERROR_SUCCESS)
            return fail(a[1] + " " + a[2] + ": " + codeText(rc));
        printValue(v);
        return 0;
    }
    if (cmd == "set" && a.size() >= 4) {
        std::vector<std::string> values(a.begin() + 3, a.end());
        std::string type = "sz";
        static const char *types[] = {"sz", "expand", "multi", "dword", "binary"};
        if (values.size() >= 2)
            for (const char *t : types)
                if (values.back() == t) {
                    type = t;
                    values.pop_back();
                    break;
                }
        ZmRegValue v;
        std::string bad = buildValue(values, type, &v);
        if (!bad.empty())
            return fail(bad);
        ZmLong rc = zmRegSet(a[1], valueName(a[2]), v);
        return rc == ZM_ERROR_SUCCESS ? 0 : fail(a[1] + " " + a[2] + ": " + codeText(rc));
    }
    if (cmd == "delete" && (a.size() == 2 || a.size() == 3)) {
        std::string name = a.size() == 3 ? valueName(a[2]) : std::string();
        ZmLong rc = zmRegDelete(a[1], a.size() == 3 ? name.c_str() : nullptr);
        if (rc == ZM_ERROR_ACCESS_DENIED && a.size() == 2)
            return fail(a[1] + ": " + codeText(rc) + " (a key with subkeys is not deleted)");
        return rc == ZM_ERROR_SUCCESS ? 0 : fail(a[1] + ": " + codeText(rc));
    }
    if (cmd == "export" && a.size() <= 2) {
        std::string text;
        ZmLong rc = zmRegExport(a.size() == 2 ? a[1] : std::string(), &text);
        if (rc != ZM_ERROR_SUCCESS)
            return fail(a[1] + ": " + codeText(rc));
        std::cout << text;
        return 0;
    }
    if (cmd == "import" && a.size() == 2) {
        std::ifstream in(a[1], std::ios::binary);
        if (!in)
            return fail(a[1] + ": cannot open");
        std::ostringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> errors;
        ZmLong rc = zmRegImport(ss.str(), &errors);
        for (const std::string &e : errors)
            std::cerr << "zmreg: " << a[1] << ": " << e << "\n";
        if (rc == ZM_ERROR_INVALID_DATA)
            return fail(a[1] + ": " + std::to_string(errors.size()) + " line(s) skipped, the rest imported");
        return rc == ZM_ERROR_SUCCESS ? 0 : fail(a[1] + ": " + codeText(rc));
    }
    return fail("bad command line (zmreg --help for usage)");
}

} // namespace

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::cout << kUsage;
        return 0;
    }
    int rc = run(args);
    // A hive with broken lines still works; say what was skipped.
    for (const std::string &w : zmRegLoadWarnings())
        std::cerr << "zmreg: warning: " << w << "\n";
    return rc;
}
