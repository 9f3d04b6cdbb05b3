// A tunnel response comes from the server or from anything between: any
// body is read packet by packet without harm, no packet holds more than a
// frame's payload, and the reader ends.
#include <cstdint>
#include <cstdlib>

#include "gateway/httptunnel/transaction.h"

namespace
{
class MemoryBody : public TunnelBody
{
public:
    MemoryBody(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    long available() override { return static_cast<long>(size_ - pos_); }
    bool readByte(char *c) override
    {
        if (pos_ == size_)
            std::abort(); // the reader asks for more than it was told is there
        *c = static_cast<char>(data_[pos_++]);
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_, pos_ = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemoryBody body(data, size);
    // Each packet takes at least the bytes of its first field and a separator.
    for (size_t i = 0; i <= size; i++) {
        Packet p;
        int rc = readTunnelPacket(body, p);
        if (rc < -1 || rc > 1 || p.payload.size() > ZM_PACKET_MAX)
            std::abort();
        if (rc <= 0)
            return 0;
    }
    std::abort(); // a packet that consumed nothing
}
