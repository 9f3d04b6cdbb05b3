// An HTTP answer comes from the server or from anything between: any bytes,
// in pieces of any size, are read without harm, no more body comes out than
// went in, and the peer's end leaves the answer done or failed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/httpresponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces the rest comes in.
    const size_t piece = data[0] % 64 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t len = size - 1;
    ZmHttpResponse r;
    std::string body;
    size_t fed = 0;
    for (size_t at = 0; at < len; at += piece) {
        const size_t n = len - at < piece ? len - at : piece;
        const size_t used = r.feed(bytes + at, n, &body);
        if (used > n)
            std::abort();
        fed += used;
        if (used < n)
            break; // the end of the answer, or its failure
    }
    if (body.size() > fed)
        std::abort();
    r.close();
    using S = ZmHttpResponse::State;
    if (r.state() != S::Done && r.state() != S::Failed)
        std::abort();
    if ((r.state() == S::Failed) != (r.error() != CURLE_OK) || (r.keepAlive() && r.state() != S::Done))
        std::abort();
    if (r.feed("x", 1, &body) != 0)
        std::abort(); // an answer that ended takes nothing more
    return 0;
}
