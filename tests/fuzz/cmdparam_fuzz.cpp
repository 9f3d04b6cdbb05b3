// Parameter lookup with decryption. Byte 0 is the caller's buffer size,
// byte 1's low bit the encryption switch, the first line after them the
// name, the rest the parameter block. Whatever the block: the buffer holds
// at most size - 1 characters, a decrypted value never passes the block
// limit, and the buffer form finds a value exactly when the heap form does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "robot/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t bufSize = data[0];
    int encrypted = data[1] & 1;
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    size_t lf = rest.find('\n');
    std::string name = rest.substr(0, lf).c_str();
    std::string block = lf == std::string::npos ? "" : rest.substr(lf + 1).c_str();
    std::vector<char> buf(bufSize + 1, '\x7f');
    int found = zmCmdParam(block.c_str(), name.c_str(), buf.data(), bufSize, encrypted);
    if (buf[bufSize] != '\x7f' || (bufSize > 0 && std::strlen(buf.data()) >= bufSize))
        std::abort();
    char *value = zmCmdParamAlloc(block.c_str(), name.c_str(), encrypted);
    if (value && std::strlen(value) > ZM_PARAM_BLOCK)
        std::abort();
    if (!block.empty() && !name.empty() && bufSize >= 2 && (found == 1) != (value != nullptr))
        std::abort();
    std::free(value);
    return 0;
}
