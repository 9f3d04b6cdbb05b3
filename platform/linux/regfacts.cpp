#include "platform/linux/regfacts.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "platform/linux/collect_file.h"

namespace
{

const char *const kCpuParent[] = {"HARDWARE", "DESCRIPTION", "System", "CentralProcessor"};
const char *const kMemoryManagement[] = {"SYSTEM", "ControlSet001", "Control", "Session Manager",
                                         "Memory Management"};

template <size_t N> ZmRegNode *makePath(ZmRegNode *n, const char *const (&parts)[N])
{
    bool created = false;
    for (const char *p : parts)
        n = n->childOrNew(p, &created);
    return n;
}

std::string trimmed(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// The "name : value" pairs of the first processor's block.
std::vector<std::pair<std::string, std::string>> firstProcessor(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> fields;
    int processors = 0;
    for (std::string_view line : zmCollectLines(text)) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string key = trimmed(line.substr(0, colon));
        if (key == "processor" && ++processors > 1)
            break;
        fields.emplace_back(key, trimmed(line.substr(colon + 1)));
    }
    return fields;
}

bool wholeNumber(const std::string &s, uint64_t *out)
{
    return zmCollectNumber(s, out);
}

// The rated speed in MHz: cpufreq's base frequency, else its maximum (both in
// kHz); a value that reads as the current clock would change at every boot
// and with every frequency step.
bool ratedMhz(const std::string &sysRoot, ZmDword *mhz)
{
    for (const char *name : {"base_frequency", "cpuinfo_max_freq"}) {
        std::string text;
        uint64_t khz = 0;
        if (zmCollectReadFile(sysRoot + "/devices/system/cpu/cpu0/cpufreq/" + name, &text) &&
            wholeNumber(trimmed(text.substr(0, text.find('\n'))), &khz) && khz >= 1000) {
            *mhz = static_cast<ZmDword>((khz + 500) / 1000);
            return true;
        }
    }
    return false;
}

// /proc/swaps writes blanks and other bytes of a file name as "\ooo".
std::string unescapeOctal(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

void zmRegSeedFresh(ZmRegNode *hklm)
{
    for (bool wow : {false, true}) {
        bool created = false;
        ZmRegNode *n = hklm->childOrNew("SOFTWARE", &created);
        if (wow)
            n = n->childOrNew("WOW6432Node", &created);
        n = makePath(n, {"Microsoft", "Windows", "CurrentVersion"});
        for (const char *key : {"Run", "RunOnce", "Uninstall"})
            n->childOrNew(key, &created);
    }
}

ZmRegMachineFacts zmRegReadMachineFacts(const std::string &procRoot, const std::string &sysRoot)
{
    ZmRegMachineFacts f;
    std::string text;
    if (zmCollectReadFile(procRoot + "/cpuinfo", &text)) {
        f.cpu = true;
        std::string family, model, stepping, mhz;
        for (const auto &[key, value] : firstProcessor(text)) {
            if (key == "vendor_id")
                f.vendor = value;
            else if (key == "model name")
                f.name = value;
            else if (key == "cpu family")
                family = value;
            else if (key == "model")
                model = value;
            else if (key == "stepping")
                stepping = value;
            else if (key == "cpu MHz")
                mhz = value;
        }
        uint64_t fa = 0, mo = 0, st = 0;
        if (wholeNumber(family, &fa) && wholeNumber(model, &mo) && wholeNumber(stepping, &st))
            f.identifier = "x86 Family " + std::to_string(fa) + " Model " + std::to_string(mo) +
                           " Stepping " + std::to_string(st);
        if (ratedMhz(sysRoot, &f.mhz)) {
            f.mhzKnown = true;
        } else if (!mhz.empty()) {
            char *end = nullptr;
            double v = std::strtod(mhz.c_str(), &end);
            if (end && *end == '\0' && v >= 1 && v < 1e7) {
                f.mhz = static_cast<ZmDword>(std::lround(v));
                f.mhzKnown = true;
            }
        }
    }
    if (zmCollectReadFile(procRoot + "/swaps", &text)) {
        f.swaps = true;
        std::vector<std::string_view> lines = zmCollectLines(text);
        for (size_t i = 1; i < lines.size(); i++) {
            std::vector<std::string_view> fields = zmCollectFields(lines[i]);
            uint64_t kb = 0;
            if (fields.size() < 3 || !zmCollectNumber(fields[2], &kb))
                continue;
            std::string mb = std::to_string(kb / 1024);
            f.pagingFiles.push_back(unescapeOctal(fields[0]) + " " + mb + " " + mb);
        }
    }
    return f;
}

void zmRegApplyMachineFacts(ZmRegNode *hklm, const ZmRegMachineFacts &f)
{
    // A machine without a fact gets no key for it.
    const std::vector<std::string> cpuPath(std::begin(kCpuParent), std::end(kCpuParent));
    if (ZmRegNode *parent = hklm->find(cpuPath))
        parent->removeChild("0");
    if (f.cpu) {
        bool created = false;
        ZmRegNode *cpu = makePath(hklm, kCpuParent)->childOrNew("0", &created);
        if (f.mhzKnown)
            cpu->setValue("~MHz", zmRegValueDword(f.mhz));
        if (!f.identifier.empty())
            cpu->setValue("Identifier", zmRegValueSz(f.identifier));
        if (!f.vendor.empty())
            cpu->setValue("VendorIdentifier", zmRegValueSz(f.vendor));
        if (!f.name.empty())
            cpu->setValue("ProcessorNameString", zmRegValueSz(f.name));
    }
    const std::vector<std::string> mmPath(std::begin(kMemoryManagement), std::end(kMemoryManagement));
    if (f.swaps)
        makePath(hklm, kMemoryManagement)->setValue("PagingFiles", zmRegValueMulti(f.pagingFiles));
    else if (ZmRegNode *mm = hklm->find(mmPath))
        mm->removeValue("pagingfiles");
}
