// Test helper: the process as one without a library that the layer loads at
// run time (libzip, libcurl, the SNMP library) while it lives, through that
// library's hide switch (zmZipLibHide, zmCurlLibHide, zmSnmpLibHide).
#pragma once

class ZmTestHiddenLib
{
public:
    explicit ZmTestHiddenLib(void (*hide)(bool)) : hide_(hide) { hide_(true); }
    ~ZmTestHiddenLib() { hide_(false); }
    ZmTestHiddenLib(const ZmTestHiddenLib &) = delete;
    ZmTestHiddenLib &operator=(const ZmTestHiddenLib &) = delete;

private:
    void (*hide_)(bool);
};
