#include "robot/remotevnc.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/sisreg.h"
#include "common/strings.h"
#include "robot/robotstate.h"
#include "zm/platform/registry.h"

namespace
{

// The key every VNC server obscures its stored password with; the password
// file of x11vnc uses it too, so it is part of the format, not a secret.
constexpr uint8_t kVncKey[8] = {23, 82, 107, 6, 35, 78, 88, 7};

// --- DES (FIPS 46) ---------------------------------------------------------
// Tables count bits from 1 at the most significant end, as the standard does.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Picks the bits the table names out of an in-bit value into an out-bit one.
uint64_t permute(uint64_t value, int inBits, const uint8_t *table, int outBits)
{
    uint64_t out = 0;
    for (int i = 0; i < outBits; ++i)
        out = (out << 1) | ((value >> (inBits - table[i])) & 1);
    return out;
}

uint32_t feistel(uint32_t half, uint64_t subKey)
{
    uint64_t x = permute(half, 32, kE, 48) ^ subKey;
    uint32_t s = 0;
    for (int box = 0; box < 8; ++box) {
        unsigned six = static_cast<unsigned>((x >> (42 - 6 * box)) & 0x3f);
        unsigned row = ((six & 0x20) >> 4) | (six & 1);
        unsigned col = (six >> 1) & 0xf;
        s = (s << 4) | kS[box][row * 16 + col];
    }
    return static_cast<uint32_t>(permute(s, 32, kP, 32));
}

uint64_t desBlock(uint64_t block, uint64_t key, bool decrypt)
{
    uint64_t cd = permute(key, 64, kPc1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0fffffff, d = static_cast<uint32_t>(cd) & 0x0fffffff;
    uint64_t subKeys[16];
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            d = ((d << 1) | (d >> 27)) & 0x0fffffff;
        }
        subKeys[round] = permute((static_cast<uint64_t>(c) << 28) | d, 56, kPc2, 48);
    }
    uint64_t ip = permute(block, 64, kIp, 64);
    uint32_t l = static_cast<uint32_t>(ip >> 32), r = static_cast<uint32_t>(ip);
    for (int round = 0; round < 16; ++round) {
        uint32_t next = l ^ feistel(r, subKeys[decrypt ? 15 - round : round]);
        l = r;
        r = next;
    }
    return permute((static_cast<uint64_t>(r) << 32) | l, 64, kFp, 64);
}

uint8_t reversedBits(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<uint8_t>((r << 1) | ((b >> i) & 1));
    return r;
}

uint64_t toBlock(const uint8_t *bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

ZmVncBytes fromBlock(uint64_t v)
{
    ZmVncBytes out{};
    for (int i = 7; i >= 0; --i, v >>= 8)
        out[i] = static_cast<uint8_t>(v);
    return out;
}

ZmVncBytes vncDes(const ZmVncBytes &in, bool decrypt)
{
    uint8_t key[8];
    for (int i = 0; i < 8; ++i)
        key[i] = reversedBits(kVncKey[i]);
    return fromBlock(desBlock(toBlock(in.data()), toBlock(key), decrypt));
}

} // namespace

ZmVncBytes zmVncPasswordEncode(const ZmVncBytes &plain)
{
    return vncDes(plain, false);
}

ZmVncBytes zmVncPasswordDecode(const ZmVncBytes &stored)
{
    return vncDes(stored, true);
}

ZmVncBytes zmVncPasswordForm(const std::string &text)
{
    ZmVncBytes plain{};
    std::memcpy(plain.data(), text.data(), std::min<size_t>(text.size(), plain.size()));
    return zmVncPasswordEncode(plain);
}

const char *zmVncSettingsKey()
{
    return g_zmRobot.wow64 ? ZM_VNC_KEY_WOW64 : ZM_VNC_KEY;
}

int zmVncSetPassword(const char *text, const char *outFile)
{
    ZmVncBytes stored = zmVncPasswordForm(text ? text : "");
    int ok = zmRegCreateKey(zmVncSettingsKey()) && zmRegWriteBinary(ZM_HKEY_LOCAL_MACHINE, zmVncSettingsKey(),
                                                                    "Password", stored.data(), stored.size());
    zmConsoleOut(ok ? "Successfully set new password.\n" : "FAILED to set new password!!!\n", outFile);
    return ok;
}

int zmVncGetPassword(std::string *text)
{
    ZmVncBytes stored{};
    if (!zmRegReadValue(ZM_HKEY_LOCAL_MACHINE, zmVncSettingsKey(), "Password", stored.data(), stored.size()))
        return 0;
    ZmVncBytes plain = zmVncPasswordDecode(stored);
    text->assign(reinterpret_cast<const char *>(plain.data()),
                 std::find(plain.begin(), plain.end(), 0) - plain.begin());
    return 1;
}

int zmVncGetPort()
{
    return static_cast<int>(zmRegReadDword(ZM_HKEY_LOCAL_MACHINE, zmVncSettingsKey(), "RfbPort"));
}

std::string zmVncDefaultsFile()
{
    return zmHomePath("ksvncservice.reg");
}

int zmVncImportDefaults(std::string *err)
{
    std::string path = zmVncDefaultsFile();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *err = "Missing default registry entry file!";
        return 0;
    }
    std::stringstream text;
    text << in.rdbuf();
    // Lines regedit /s cannot read are skipped silently, as it does; the rest
    // is imported.
    std::vector<std::string> errors;
    ZmLong rc = zmRegImport(text.str(), &errors);
    if (rc != ZM_ERROR_SUCCESS && rc != ZM_ERROR_INVALID_DATA) {
        *err = "Failed to import default registry entry file!";
        return 0;
    }
    return 1;
}

void zmVncSetDefaults(const char *outFile)
{
    std::string err;
    if (zmVncImportDefaults(&err))
        zmConsoleOut("Successfully set default registry settings.\n", outFile);
    else
        zmConsoleOut((err + "\n").c_str(), outFile);
}
