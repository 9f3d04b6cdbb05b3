#include "common/password.h"

#include "common/wire/wirekey.h"

std::vector<uint8_t> zmPasswordFromId(const std::string &id, int scramble)
{
    std::vector<uint8_t> pwd(id.begin(), id.end());
    pwd.insert(pwd.end(), id.rbegin(), id.rend());
    if (scramble && !pwd.empty()) {
        pwd = zmKeyXor(pwd.data(), pwd.size());
        pwd.pop_back(); // its terminator: the password is bytes, NUL included
    }
    return pwd;
}

std::vector<uint8_t> zmKeyXor(const uint8_t *data, size_t length)
{
    if (!data)
        return {};
    std::vector<uint8_t> out(length + 1, 0);
    ZmPasswordKey key = zmPasswordKey();
    for (size_t i = 0; i < length; ++i)
        out[i] = data[i] ^ key[i % key.size()];
    return out;
}

int zmPasswordMatchesId(const std::string &id, const uint8_t *pwd, size_t len)
{
    if (id.empty() || !pwd || len != 2 * id.size())
        return 0;
    return zmPasswordFromId(id, 1) == std::vector<uint8_t>(pwd, pwd + len) ? 1 : 0;
}
