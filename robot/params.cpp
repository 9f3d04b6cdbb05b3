#include "robot/params.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "common/base64.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "common/xml.h"

namespace
{

std::atomic<zmDebugRec **> g_log{nullptr};

// The value text between <V> and </V> of the first "<N>name</N>"; false when
// any of the three marks is missing.
bool findValue(const char *params, const char *name, std::string *value)
{
    std::string tag = std::string("<N>") + name + "</N>";
    const char *n = std::strstr(params, tag.c_str());
    if (!n)
        return false;
    const char *v = std::strstr(n + tag.size(), "<V>");
    if (!v)
        return false;
    v += 3;
    const char *end = std::strstr(v, "</V>");
    if (!end)
        return false;
    value->assign(v, static_cast<size_t>(end - v));
    return true;
}

std::string plainValue(const std::string &raw, const char *name, int encrypted)
{
    std::string value = encrypted ? zmParamDecrypt(raw, name) : raw;
    std::vector<char> text(value.begin(), value.end());
    text.push_back('\0');
    zmXmlUnescape(text.data());
    return text.data();
}

} // namespace

void zmParamSetLog(zmDebugRec **log)
{
    g_log.store(log, std::memory_order_release);
}

std::string zmParamDecrypt(const std::string &base64, const char *name)
{
    int len = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> bytes(
        zmBase64Decode(base64.c_str(), static_cast<int>(base64.size()), &len), &std::free);
    if (!bytes || len <= 0)
        return "";
    if (static_cast<size_t>(len) > ZM_PARAM_BLOCK) {
        // A block this size is all the sender may fill; the rest would be lost.
        if (zmDebugRec **log = g_log.load(std::memory_order_acquire))
            zmDebugLog2(log,
                        "zmCmdParam(): Value of '%s' is %d bytes, over the limit of %zu. Read as empty.\n",
                        name ? name : "", len, ZM_PARAM_BLOCK);
        return "";
    }
    std::vector<unsigned char> block(ZM_PARAM_BLOCK, 0), plain(ZM_PARAM_BLOCK + 16, 0);
    std::memcpy(block.data(), bytes.get(), static_cast<size_t>(len));
    ZmSisParamKey key = zmSisParamKey();
    ZmSisParamIv iv = zmSisParamIv();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    int out = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &out, block.data(), static_cast<int>(block.size())) != 1)
        return "";
    // The text ends at its first zero byte, or at the block's end.
    size_t n = strnlen(reinterpret_cast<const char *>(plain.data()), std::min<size_t>(out, ZM_PARAM_BLOCK));
    return std::string(reinterpret_cast<const char *>(plain.data()), n);
}

int zmCmdParam(const char *params, const char *name, char *buffer, size_t size, int encrypted)
{
    if (buffer && size)
        buffer[0] = '\0';
    if (!params || !*params || !name || !*name || !buffer || size < 2)
        return 1;
    std::string raw;
    if (!findValue(params, name, &raw))
        return 0;
    // The limit is the plain text's: a cut Base64 or entity text would
    // decode into garbage after its start.
    zmStrCopyN(buffer, plainValue(raw, name, encrypted).c_str(), size);
    return 1;
}

char *zmCmdParamAlloc(const char *params, const char *name, int encrypted)
{
    if (!params || !*params || !name || !*name)
        return nullptr;
    std::string raw;
    if (!findValue(params, name, &raw))
        return nullptr;
    return zmStrDup(plainValue(raw, name, encrypted).c_str());
}

int zmParamNameIsSecret(const char *name)
{
    if (!name)
        return 0;
    std::string lower(name);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("pwd") != std::string::npos || lower.find("password") != std::string::npos ||
                   lower.find("secret") != std::string::npos
               ? 1
               : 0;
}

std::string zmCmdParamsMasked(const char *text)
{
    if (!text)
        return "";
    std::string out;
    const char *p = text;
    while (const char *n = std::strstr(p, "<N>")) {
        const char *nameEnd = std::strstr(n + 3, "</N>");
        if (!nameEnd)
            break;
        std::string name(n + 3, nameEnd);
        const char *afterName = nameEnd + 4;
        const char *v = std::strncmp(afterName, "<V>", 3) == 0 ? afterName + 3 : nullptr;
        const char *vEnd = v ? std::strstr(v, "</V>") : nullptr;
        if (!vEnd || !zmParamNameIsSecret(name.c_str())) {
            out.append(p, afterName);
            p = afterName;
            continue;
        }
        out.append(p, v);
        out += ZM_PARAM_MASK;
        p = vEnd;
    }
    out += p;
    return out;
}

void zmCmdParameterLogItems(zmDebugRec **log, const char *who, const char *title, const char *parameters)
{
    zmDebugLog2(log, "%s(): %s:\n", who, title);
    for (std::string piece : zmTokenizeFields(parameters, "\"", '\0')) {
        std::vector<char> t(piece.begin(), piece.end());
        t.push_back('\0');
        zmTrim(t.data());
        if (!t[0])
            continue;
        std::vector<std::string> parts = zmTokenizeFields(t.data(), "=", '\0');
        if (parts.size() < 2)
            zmDebugLog2(log, "%s():  '%s'\n", who, t.data());
        else if (zmParamNameIsSecret(parts[0].c_str()))
            zmDebugLog2(log, "%s():  '%s=" ZM_PARAM_MASK "'\n", who, parts[0].c_str());
        else
            zmDebugLog2(log, "%s():  '%s=%s'\n", who, parts[0].c_str(), parts[1].c_str());
    }
}

void zmCmdParameterLogWithProtection(zmDebugRec **log, const char *parameters)
{
    zmCmdParameterLogItems(log, "zmCmdParameterLogWithProtection", "Product Script Parameters", parameters);
}
