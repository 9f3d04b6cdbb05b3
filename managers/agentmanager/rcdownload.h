// The remote-control view's download of one package into a file, on the
// platform's libcurl core (the CA bundle setting, certificate and host name
// verified, the name through the layer's resolver, http and https only, a few
// redirects and none from https down to http). The core's progress callback
// runs the window's event loop, so the window repaints and its progress bar
// moves while it runs:
//   ZmDownloadEvents   the three events of the request, on the GUI thread
//   zmDownloadFile     "" when the file holds a whole ZIP archive, else why
//                      not (the file is then removed)
// A failed download is a status other than 200, a transfer error, fewer
// bytes than the Content-Length announced, a body that is no ZIP archive, or
// a server that sends less than 1 KiB a second for the stall time (nothing
// at all included). A package that keeps coming is taken however long it
// runs.
#pragma once

#include <functional>
#include <string>

// A server below the minimum rate for so long has gone, or trickles: the
// window, blocked while it downloads, is not held for it.
constexpr int ZM_DOWNLOAD_STALL_SECONDS = 60;

struct ZmDownloadEvents {
    // The answer has begun: its Content-Length, -1 when it sent none.
    std::function<void(long long total)> responseStart;
    // A block was written: the bytes written so far.
    std::function<void(long long count)> dataAvailable;
    std::function<void()> responseFinished;
};

std::string zmDownloadFile(const std::string &url, const std::string &path, const ZmDownloadEvents &events,
                           int stallSeconds = ZM_DOWNLOAD_STALL_SECONDS);
// "" when the file is a ZIP archive that libzip opens with its consistency
// checks, else why not.
std::string zmCheckZipFile(const std::string &path);
