#include "managers/lib/registryform.h"

#include "zm/platform/registry.h"

std::string ZmRegistryForm::zmRegistryGet(uint32_t mainKey, const std::string &subKey,
                                          const std::string &value) const
{
    if (mainKey < ZM_ROOT_CLASSES_ROOT || mainKey > ZM_ROOT_DYN_DATA)
        return "";
    ZmHkey root = nullptr;
    switch (mainKey) {
    case ZM_ROOT_CLASSES_ROOT:
        root = ZM_HKEY_CLASSES_ROOT;
        break;
    case ZM_ROOT_CURRENT_USER:
        root = ZM_HKEY_CURRENT_USER;
        break;
    case ZM_ROOT_LOCAL_MACHINE:
        root = ZM_HKEY_LOCAL_MACHINE;
        break;
    case ZM_ROOT_USERS:
        root = ZM_HKEY_USERS;
        break;
    default:
        return ZM_REG_ERROR;
    }
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(root, subKey.c_str(), 0, ZM_KEY_READ, &key) != ZM_ERROR_SUCCESS)
        return ZM_REG_ERROR;
    std::string text;
    uint8_t data[255];
    ZmDword type = 0, size = sizeof data;
    if (zmRegQueryValueEx(key, value.c_str(), &type, data, &size) == ZM_ERROR_SUCCESS) {
        if (type == ZM_REG_DWORD) {
            uint32_t number = 0;
            ZmDword numberSize = sizeof number;
            if (zmRegQueryValueEx(key, value.c_str(), &type, reinterpret_cast<uint8_t *>(&number),
                                  &numberSize) == ZM_ERROR_SUCCESS &&
                numberSize == sizeof number)
                text = std::to_string(int32_t(number));
        } else if (size > 0) {
            text.assign(reinterpret_cast<const char *>(data), size - 1);
        }
    }
    zmRegCloseKey(key);
    return text;
}
