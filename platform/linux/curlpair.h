// The handles of the libcurl core (curlcore.h) and the rules of one hop, for
// the layer's own drivers (the core's transfers and the WinHTTP stand-in):
//   ZmCurlPair      an easy handle in a multi handle of its own, the only
//                   place libcurl handles are made; the multi keeps the
//                   connection cache, so a pair is kept and reused as one
//   ZmCurlHop       where one request goes: URL, host, proxy, CA file
//   ZmCurlPair::setHop   the rules on the easy handle for that hop
//   ZmCurlPair::run      the transfer to its end, with a progress callback
//   ZmCurlPair::connectLink, sendLink, receiveLink
//                   a connection libcurl makes on the hop's rules whose
//                   bytes the driver moves itself
// It lives beside the core, not in the public headers, because only the
// layer's drivers may touch libcurl's handles.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>

#include "zm/platform/curlcore.h"
#include "zm/platform/pace.h"

struct ZmCurlHop {
    std::string url;  // as libcurl is to fetch it
    std::string host; // the server's host, looked up unless a proxy is used
    long port = 0;    //
    const char *protocols = "http,https";
    std::string caFile;        // "" for the system's bundle
    std::string proxyHost;     // "" for a direct connection
    long proxyPort = 0;        //
    bool proxyAuth = false;    // Basic at the proxy with these
    std::string proxyUser;     //
    std::string proxyPassword; //
};

class ZmCurlPair
{
public:
    // Null when libcurl could not make the handles.
    static std::unique_ptr<ZmCurlPair> make();
    ~ZmCurlPair();
    ZmCurlPair(const ZmCurlPair &) = delete;
    ZmCurlPair &operator=(const ZmCurlPair &) = delete;

    CURL *easy() const { return easy_; }
    CURLM *multi() const { return multi_; }
    // libcurl's words on the last failure ("" when it said none).
    const char *errorText() const { return errbuf_; }

    // The rules for a request to hop: its URL, the protocols, TLS verified
    // against the CA file, the proxy or none, no redirect followed by libcurl,
    // and the name it connects to pinned to the platform resolver's answer.
    // CURLE_OK, else CURLE_COULDNT_RESOLVE_HOST or _PROXY (error names it) or
    // CURLE_OUT_OF_MEMORY.
    CURLcode setHop(const ZmCurlHop &hop, std::string *error);
    // The proxy's name looked up now (a literal needs none); the hops that
    // follow use that answer. As setHop.
    CURLcode pinProxy(const std::string &host, long port, std::string *error);
    // Every option and pinned name forgotten, for the next request; the live
    // connections stay.
    void reset();

    // A driver's note of what its last request set on the handle (hop and
    // settings, as a text of its own), so that a request with the same note
    // sets only what is its own. Reset forgets it; a hop whose name was
    // looked up is never kept, since the next request looks it up again.
    void keep(std::string note) { kept_ = pinned() ? "" : std::move(note); }
    bool keeps(const std::string &note) const { return !kept_.empty() && kept_ == note; }
    // libcurl's words on a failure forgotten, for a request on kept options.
    void clearError() { errbuf_[0] = '\0'; }

    // Runs the transfer on the multi handle to its end; progress (may be
    // empty) between the steps, at the latest every 50 ms; false ends it with
    // CURLE_ABORTED_BY_CALLBACK.
    CURLcode run(const std::function<bool()> &progress);

    // A connection of libcurl's making on the hop set with setHop (its name
    // pinned, TLS verified, HTTP/1.1 offered), kept for the driver's own
    // HTTP exchanges: on a kept-alive connection libcurl's per-request work
    // costs more than the exchange itself. Blocks until connected, at most
    // connectMs; libcurl's result. The pair then serves no other transfer.
    // A plain (not TLS) link waits in its receives and sends themselves, with
    // the socket's time-outs, so that no poll comes before each of them.
    CURLcode connectLink(long connectMs, bool plain);
    bool linked() const { return linked_; }
    // Moves bytes on the link within timeoutMs (0 or less: no limit); a
    // signal does not end a wait. sendLink sends all of len while the server
    // takes it at the pace of ZmPace under timeoutMs, unless the server
    // answers first (*answered; the answer is the next receive's);
    // receiveLink gives what came within timeoutMs, 0 bytes at the peer's
    // end. CURLE_OK, CURLE_OPERATION_TIMEDOUT, or libcurl's send or receive
    // error.
    CURLcode sendLink(const char *data, size_t len, int timeoutMs, bool *answered);
    CURLcode receiveLink(char *buffer, size_t len, size_t *got, int timeoutMs);

private:
    ZmCurlPair() = default;
    CURLcode pin(const std::string &entry);
    bool pinned() const { return resolve_ != nullptr; }
    // A request up to this size goes as the link's socket takes it (a plain
    // one's in one blocking send); a larger one watching for an early answer.
    static constexpr size_t kBlockingSend = 16 * 1024;
    // The events of the link's socket that came within timeoutMs (0 or less:
    // no limit); 0 when the time ran out.
    short waitLink(short events, int timeoutMs) const;
    // The blocking socket's time-out for that direction, set when it changes.
    void timeLink(bool forRead, int timeoutMs);
    // A blocking send or receive gave up when its time ran out, or earlier
    // when a signal cut its wait short: true, with the socket's time-out set
    // to leftMs (ZmPace::leftMs), while some is left.
    bool moreTime(bool forRead, int leftMs);
    // What a receive gets now (with bytesOnly, only bytes of an answer), kept
    // for the next receive; false when there was nothing. TLS records that
    // carry no data (session tickets) are nothing.
    bool hearLink(bool bytesOnly);
    // One send or receive on the link, with libcurl's results.
    CURLcode sendSome(const char *data, size_t len, size_t *n);
    CURLcode receiveSome(char *buffer, size_t len, size_t *n);

    CURLM *multi_ = nullptr;
    CURL *easy_ = nullptr;
    curl_slist *resolve_ = nullptr;
    std::string proxyName_, proxyEntry_; // "host:port" and its pinning entry
    std::string kept_;                   // the note of keep, "" when none
    bool linked_ = false;                // connectLink made the connection
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    bool plain_ = false;                           // the link carries no TLS
    bool blocking_ = false;                        // a plain link's socket blocks
    int sendTimeoutMs_ = 0, receiveTimeoutMs_ = 0; // its time-outs as set on it
    bool hasEarly_ = false;                        // what a send heard of an early answer:
    std::string early_;                            // its bytes, or none and
    CURLcode earlyResult_ = CURLE_OK;              // the receive's result
    char errbuf_[CURL_ERROR_SIZE] = "";
};
