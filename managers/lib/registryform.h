// The managers' registry reader: one value of one key as text.
//   zmRegistryGet   the data, "" (no such value, or not for that root),
//                   or "ZM_REG_ERROR" when the key cannot be opened
#pragma once

#include <cstdint>
#include <string>

#define ZM_REG_ERROR "ZM_REG_ERROR"

// The predefined roots by their Windows handle values.
enum : uint32_t {
    ZM_ROOT_CLASSES_ROOT = 0x80000000,
    ZM_ROOT_CURRENT_USER = 0x80000001,
    ZM_ROOT_LOCAL_MACHINE = 0x80000002,
    ZM_ROOT_USERS = 0x80000003,
    ZM_ROOT_PERFORMANCE_DATA = 0x80000004,
    ZM_ROOT_CURRENT_CONFIG = 0x80000005,
    ZM_ROOT_DYN_DATA = 0x80000006,
};

class ZmRegistryForm
{
public:
    // Data of at most 255 bytes: a number (REG_DWORD) as signed decimal,
    // anything else without its last byte (a string's terminating zero).
    // A root that is none of the seven gives ""; one of them that this
    // system does not keep cannot be opened.
    std::string zmRegistryGet(uint32_t mainKey, const std::string &subKey, const std::string &value) const;
};
