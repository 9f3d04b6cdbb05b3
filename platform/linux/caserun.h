// Inside the layer: a case table as runs of code points that map by one
// offset (platform/gen/casemap_gen.cpp writes them at build time, and checks
// them with this same look-up; linux/utf8.cpp maps with them).
//   ZmCaseRun      {first, last, delta, stride}: first, first + stride, ...,
//                  last map to themselves plus delta; nothing else inside
//                  [first, last] changes, and runs never overlap
//   zmCaseRunMap   a code point through a sorted list of runs, by binary
//                  search: itself when no run holds it
#pragma once

#include <cstddef>
#include <cstdint>

struct ZmCaseRun {
    uint32_t first, last;
    int32_t delta;
    uint32_t stride;
};

inline uint32_t zmCaseRunMap(const ZmCaseRun *runs, size_t count, uint32_t c)
{
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (runs[mid].first <= c)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return c;
    const ZmCaseRun &r = runs[lo - 1];
    if (c > r.last || (c - r.first) % r.stride != 0)
        return c;
    return static_cast<uint32_t>(static_cast<int32_t>(c) + r.delta);
}
