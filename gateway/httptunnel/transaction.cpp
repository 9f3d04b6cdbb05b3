#include "gateway/httptunnel/transaction.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/base64codec.h"
#include "common/logger.h"
#include "zm/platform/sockopt.h"
#include "zm/platform/winerror.h"

namespace
{
constexpr char kModule[] = "httpclient";
constexpr size_t kSessionMax = 511;
// The longest update server address taken.
constexpr size_t kUpdaterAddressMax = 19;

// The servlet writes the length bytes in plain digits, read here without
// strtol; anything else is read as atoi reads it.
int lengthByte(const std::string &field)
{
    if (field.empty() || field.size() > 9 ||
        !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::atoi(field.c_str()) & 0xff;
    int value = 0;
    for (char c : field)
        value = value * 10 + (c - '0');
    return value & 0xff;
}

void appendNumber(std::string *out, size_t n)
{
    char digits[24];
    out->append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// A channel id goes into the next request body as it is.
bool usableChannel(const char *value, ZmDword length)
{
    if (length == 0 || std::strlen(value) != length)
        return false;
    return std::strpbrk(value, "&\r\n") == nullptr;
}
} // namespace

std::string tunnelRequestBody(const Packet &packet, const std::string &channelId)
{
    const size_t n = packet.payload.size();
    std::string body;
    // Sized once: the fields, and the Base64 with a line break every 76 characters.
    body.reserve(channelId.size() + 11 + (n + 2) / 3 * 4 * 77 / 76 + 1);
    body += channelId;
    body += '&';
    body += packet.command;
    body += '&';
    appendNumber(&body, n / 256);
    body += '&';
    appendNumber(&body, n % 256);
    body += '&';
    Base64().encode(packet.payload.data(), n, true, &body);
    return body;
}

bool readTunnelToken(TunnelBody &body, std::string *text, bool *bad)
{
    text->clear();
    *bad = false;
    for (;;) {
        long available = body.available();
        if (available < 0) {
            // The read failed (its time ran out): what came of the field is
            // not all of it.
            logLastError();
            *bad = true;
            return false;
        }
        if (available == 0)
            break;
        char c;
        if (!body.readByte(&c)) {
            ZM_GWLOG(kModule, "Error reading response bytes");
            logLastError();
            *bad = true;
            return false;
        }
        if (c == '&')
            break;
        if (text->size() == ZM_TUNNEL_FIELD_MAX) {
            ZM_GWLOG(kModule, "bad packet found, a field is longer than %zu characters", ZM_TUNNEL_FIELD_MAX);
            *bad = true;
            return false;
        }
        text->push_back(c);
    }
    return !text->empty();
}

int readTunnelPacket(TunnelBody &body, Packet &packet)
{
    packet.payload.clear();
    std::string field;
    bool bad = false;
    if (!readTunnelToken(body, &field, &bad))
        return bad ? -1 : 0;
    ZM_GWLOG(kModule, "tmpString : %s", field.c_str());
    if (field.rfind("ERROR", 0) == 0 || field.rfind("<!DOCTYPE", 0) == 0)
        return -1;
    packet.command = field[0];
    if (!readTunnelToken(body, &field, &bad)) {
        ZM_GWLOG(kModule, "bad packet found, expencted msb");
        return -1;
    }
    packet.lengthHigh = static_cast<uint8_t>(lengthByte(field));
    if (!readTunnelToken(body, &field, &bad)) {
        ZM_GWLOG(kModule, "bad packet found expected msb");
        return -1;
    }
    packet.lengthLow = static_cast<uint8_t>(lengthByte(field));
    if (readTunnelToken(body, &field, &bad)) {
        if (!Base64().decode(field, &packet.payload, ZM_PACKET_MAX)) {
            ZM_GWLOG(kModule, "bad packet found, payload longer than %zu bytes", ZM_PACKET_MAX);
            packet.payload.clear();
            return -1;
        }
    } else if (bad) {
        return -1;
    }
    return 1;
}

// --- over HTTP ---------------------------------------------------------------

HttpMessageTransaction::HttpMessageTransaction(HttpClient *client) : client_(client)
{
    const GatewayConfig &config = client->config();
    ZmDword flags = ZM_WINHTTP_FLAG_REFRESH;
    if (config.serverScheme == ZM_INTERNET_SCHEME_HTTPS)
        flags |= ZM_WINHTTP_FLAG_SECURE;
    request_ = zmWinHttpOpenRequest(client->connection(), "POST", config.serverPath.c_str(), nullptr, nullptr,
                                    nullptr, flags);
    if (!request_)
        logLastError();
}

HttpMessageTransaction::~HttpMessageTransaction()
{
    if (request_)
        zmWinHttpCloseHandle(request_);
}

bool HttpMessageTransaction::send(const Packet &packet, const std::string &channelId)
{
    const std::string body = tunnelRequestBody(packet, channelId);
    if (!request_) {
        ZM_GWLOG(kModule, "request to http server not successful, disconnecting");
        client_->disconnect();
        return false;
    }
    // A proxy without a login needs no credentials.
    const GatewayConfig &config = client_->config();
    if (config.useProxy && !config.proxyLogin.empty())
        zmWinHttpSetCredentials(request_, ZM_WINHTTP_AUTH_TARGET_PROXY, ZM_WINHTTP_AUTH_SCHEME_BASIC,
                                config.proxyLogin.c_str(), config.proxyPassword.c_str(), nullptr);
    if (!zmWinHttpSendRequest(request_, nullptr, 0, body.data(), static_cast<ZmDword>(body.size()),
                              static_cast<ZmDword>(body.size()), 0)) {
        ZM_GWLOG(kModule, "Error sending http request with winhttpsendrequest()");
        logLastError();
        client_->disconnect();
        return false;
    }
    return true;
}

int HttpMessageTransaction::receive(Packet &packet, std::string &channelId)
{
    packet.payload.clear();
    if (errorPage_)
        return -1;
    if (!responseReceived_) {
        if (!request_ || !zmWinHttpReceiveResponse(request_, nullptr)) {
            headError_ = request_ ? zmPlatGetLastError() : ZmDword{ZM_ERROR_INVALID_HANDLE};
            ZM_GWLOG(kModule, "Error starting to receive, disconnecting");
            logLastError();
            client_->disconnect();
            return -1;
        }
        responseReceived_ = true;
        // Anything but 200 is a proxy's or a server's error page, whatever
        // its body says.
        ZmDword status = 0, len = sizeof status;
        zmWinHttpQueryHeaders(request_, ZM_WINHTTP_QUERY_STATUS_CODE | ZM_WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                              &status, &len, nullptr);
        if (status != 200) {
            ZM_GWLOG(kModule, "Servlet answered with HTTP status %u, taken as an error page", status);
            errorPage_ = true;
            return -1;
        }
        char session[kSessionMax + 1];
        len = sizeof session;
        if (!zmWinHttpQueryHeaders(request_, ZM_WINHTTP_QUERY_CUSTOM, "zmsessionid", session, &len,
                                   nullptr)) {
            ZM_GWLOG(kModule, "Error reading session header in http response continuing anyway");
            logLastError();
        } else if (!usableChannel(session, len)) {
            ZM_GWLOG(kModule,
                     "Session header in http response is empty or holds a separator, channel %s kept",
                     channelId.c_str());
        } else {
            channelId = session;
        }
        if (bodyMax_ && announcedOver(bodyMax_)) {
            bodyRefused_ = errorPage_ = true;
            return -1;
        }
    }
    int rc = readTunnelPacket(*this, packet);
    if (rc < 0)
        errorPage_ = true;
    return rc;
}

bool HttpMessageTransaction::announcedOver(uint64_t bytes) const
{
    char length[32];
    ZmDword len = sizeof length;
    // None: the body is read as it comes, up to its reader's cap; one too
    // long for the buffer is more than any cap.
    if (!zmWinHttpQueryHeaders(request_, ZM_WINHTTP_QUERY_CONTENT_LENGTH, nullptr, length, &len, nullptr))
        return zmPlatGetLastError() == ZM_ERROR_INSUFFICIENT_BUFFER;
    const std::string digits(length, len);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return digits.size() > 18 || std::strtoull(digits.c_str(), nullptr, 10) > bytes;
}

bool HttpMessageTransaction::readToken(std::string &text)
{
    bool bad = false;
    return request_ && readTunnelToken(*this, &text, &bad);
}

long HttpMessageTransaction::available()
{
    if (pos_ < end_)
        return static_cast<long>(end_ - pos_);
    ZmDword n = 0;
    if (!zmWinHttpQueryDataAvailable(request_, &n))
        return -1;
    return static_cast<long>(n);
}

bool HttpMessageTransaction::readByte(char *c)
{
    if (pos_ == end_) {
        ZmDword avail = 0, got = 0;
        if (!zmWinHttpQueryDataAvailable(request_, &avail))
            return false;
        const ZmDword want = std::clamp<ZmDword>(avail, 1, sizeof buf_);
        if (!zmWinHttpReadData(request_, buf_, want, &got) || got == 0)
            return false;
        end_ = got;
        pos_ = 0;
    }
    *c = buf_[pos_++];
    return true;
}

// --- over a socket to the update server ------------------------------------

SocketMessageTransaction::SocketMessageTransaction(const GatewayConfig &config)
    : socket_(zmNetSocketTcp()), fromUpdater_(socket_)
{
    if (!zmNetIsValid(socket_)) {
        ZM_GWLOG(kModule, "Error opening socket to updater: %d", zmNetLastError());
        return;
    }
    const int timeout = gatewaySocketTimeout();
    if (zmNetSetRecvTimeout(socket_, timeout))
        ZM_GWDEBUG(kModule, "Set SO_RCVTIMEO");
    if (zmNetSetSendTimeout(socket_, timeout))
        ZM_GWDEBUG(kModule, "Set SO_SNDTIMEO");
    if (zmNetSetDontLinger(socket_))
        ZM_GWDEBUG(kModule, "Set SO_DONTLINGER");
    // Cut, a longer address would read as another one.
    const std::string &address = config.updateServer;
    if (address.size() > kUpdaterAddressMax) {
        ZM_GWLOG(kModule,
                 "Error connecting socket to updater: its address of %zu characters is longer than %zu",
                 address.size(), kUpdaterAddressMax);
        zmNetClose(socket_);
        socket_ = ZM_INVALID_SOCKET;
        return;
    }
    ZM_GWDEBUG(kModule, "Connecting to updater at ip: %s port: %d", address.c_str(), config.updatePort);
    if (!zmNetConnect(socket_, address.c_str(), config.updatePort, timeout))
        ZM_GWLOG(kModule, "Error connecting socket to updater: %d", zmNetLastError());
}

SocketMessageTransaction::~SocketMessageTransaction()
{
    ZM_GWDEBUG(kModule, "--------------------------Closing socket with updater---------------");
    if (zmNetIsValid(socket_))
        zmNetClose(socket_);
}

bool SocketMessageTransaction::send(const Packet &packet, const std::string &)
{
    if (!zmNetIsValid(socket_))
        return false;
    return writeFrame(socket_, packet);
}

int SocketMessageTransaction::receive(Packet &packet, std::string &)
{
    packet.payload.clear();
    PacketHeader header;
    if (!zmNetIsValid(socket_) || !readHeader(fromUpdater_, &header)) {
        ZM_GWLOG(kModule, "received 0 lenght resp from updater\n");
        return -1;
    }
    const size_t len = header.length;
    if (len > ZM_PACKET_MAX) {
        ZM_GWLOG(kModule, "received bad length from updater\n");
        return -1;
    }
    packet.command = header.command;
    packet.lengthHigh = header.lengthHigh;
    packet.lengthLow = header.lengthLow;
    if (len > 0) {
        packet.payload.resize(len);
        if (!fromUpdater_.readExact(packet.payload.data(), len)) {
            ZM_GWLOG(kModule, "received 0 lenght expexted >0 from updater\n");
            packet.payload.clear();
            return -1;
        }
    } else {
        ZM_GWDEBUG(kModule, " zero length data packet from returnResponse");
    }
    ZM_GWLOG(kModule, " packet length received %d", static_cast<int>(len));
    return static_cast<int>(len);
}
