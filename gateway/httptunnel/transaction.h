// Message transactions: agent packets to a peer, the peer's packets back.
//   MessageTransaction         send (packet, channel id) and receive (packet
//                              to fill, channel id); receive answers -1 on
//                              failure
//   HttpMessageTransaction     one packet posted to the tunnel servlet over
//                              an HttpClient, the reply packets read out of
//                              the response body (receive: 1 a packet, 0 no
//                              further packet in the body)
//   SocketMessageTransaction   NetServer frames to and from the gateway
//                              updater's update server, unchanged (receive:
//                              the payload's length)
//   tunnelRequestBody          "channel&command&high&low&payload in Base64"
//   TunnelBody, readTunnelPacket   the parser of a response body
// A tunnel response is one or more packets joined by "&", each "command&
// high&low&payload"; a first field that begins with "ERROR" or "<!DOCTYPE",
// like any status other than 200, is an error page. A field longer than the
// Base64 of 4095 bytes with CR LF line breaks, or a payload above 4095
// bytes, is refused. The header `zmsessionid` becomes the channel id unless
// it holds "&", CR, LF or NUL, which would break the next request's body.
// A response whose head announces a body longer than its reader takes is
// refused at its head. Every failure on the wire clears the client's
// connected flag.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/httptunnel/config.h"
#include "gateway/httptunnel/httpclient.h"
#include "gateway/httptunnel/packet.h"
#include "zm/platform/net.h"
#include "zm/platform/winhttp.h"

// The longest field a response may hold: a 4095-byte payload's 5460
// characters with a CR LF before each of its 71 line groups.
constexpr size_t ZM_TUNNEL_FIELD_MAX = 5460 + 2 * 71;

// The longest response body that brings a reply of `payload` bytes in
// chained packets: a packet for every ZM_PACKET_MAX bytes and one below it
// to end the reply, each with its payload field at its longest, its command,
// two lengths of at most three digits, an "&" after every field, and room
// for a line end.
constexpr uint64_t zmTunnelBodyMax(uint64_t payload)
{
    return (payload / ZM_PACKET_MAX + 1) * (ZM_TUNNEL_FIELD_MAX + 16);
}

class MessageTransaction
{
public:
    virtual ~MessageTransaction() = default;
    virtual bool send(const Packet &packet, const std::string &channelId) = 0;
    virtual int receive(Packet &packet, std::string &channelId) = 0;
};

std::string tunnelRequestBody(const Packet &packet, const std::string &channelId);

// Where the parser reads a response body, one byte at a time.
class TunnelBody
{
public:
    virtual ~TunnelBody() = default;
    // Bytes readable now; 0 at the end, -1 when the query failed.
    virtual long available() = 0;
    virtual bool readByte(char *c) = 0;
};

// The next field: the bytes up to "&" or the end; true when it is not empty.
// A field past ZM_TUNNEL_FIELD_MAX, or a read that failed before the field's
// end, sets *bad and answers false.
bool readTunnelToken(TunnelBody &body, std::string *text, bool *bad);
// The next packet of a body: 1, 0 when the body holds no further packet, -1
// for an error page, a malformed packet or a failed read.
int readTunnelPacket(TunnelBody &body, Packet &packet);

// It reads its response body itself, read ahead in the pieces that are there.
class HttpMessageTransaction : public MessageTransaction, private TunnelBody
{
public:
    // Opens a POST request on the client's connection (no reference taken:
    // the caller keeps the client alive, and with it the settings read here).
    explicit HttpMessageTransaction(HttpClient *client);
    ~HttpMessageTransaction() override;
    bool send(const Packet &packet, const std::string &channelId) override;
    int receive(Packet &packet, std::string &channelId) override;
    bool readToken(std::string &text);
    // A response whose head announces a body of more bytes is refused there,
    // before its body: receive answers -1 and bodyRefused says so.
    void refuseBodiesOver(uint64_t bytes) { bodyMax_ = bytes; }
    bool bodyRefused() const { return bodyRefused_; }
    // The server's answer began (its head came), whatever it then held.
    bool answered() const { return responseReceived_; }
    // Why the wait for the answer's head failed: its WinHTTP code (a time-out,
    // a connection lost, a server that could not be reached again for a kept
    // connection found dead), 0 when it did not fail.
    ZmDword headError() const { return headError_; }

private:
    // The head's Content-Length is more than bytes.
    bool announcedOver(uint64_t bytes) const;
    long available() override;
    bool readByte(char *c) override;

    HttpClient *client_;
    ZmHInternet request_ = nullptr;
    bool responseReceived_ = false;
    bool errorPage_ = false;
    uint64_t bodyMax_ = 0; // 0: any
    bool bodyRefused_ = false;
    ZmDword headError_ = 0;
    // A reply to a data point is a few bytes; a long one takes a read a piece.
    char buf_[512];
    size_t pos_ = 0, end_ = 0;
};

class SocketMessageTransaction : public MessageTransaction
{
public:
    // Connects to updateserver (a dotted address, no look-up) on updateport;
    // a failed connect leaves a transaction whose sends fail.
    explicit SocketMessageTransaction(const GatewayConfig &config);
    ~SocketMessageTransaction() override;
    bool send(const Packet &packet, const std::string &channelId) override;
    int receive(Packet &packet, std::string &channelId) override;

private:
    ZmSocket socket_;
    ZmFrameStream fromUpdater_;
};
