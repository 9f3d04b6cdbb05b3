// The hook through which the alarm manager watches agent connections:
//   PacketInterceptor       one per agent connection, owned by its socket
//                           worker: shown every packet from the agent and
//                           every reply from the server that the worker
//                           relays; tells the client id it has learnt
//   setInterceptorFactory   the maker of the per-connection state (none: the
//                           workers watch nothing)
//   makeInterceptor         a state for a new connection, or none
// The worker tells the state that its connection closed only when the state
// has learnt a client id.
#pragma once

#include <memory>
#include <string>

#include "gateway/httptunnel/packet.h"

class PacketInterceptor
{
public:
    virtual ~PacketInterceptor() = default;
    // The packet as it travels (payload still scrambled).
    virtual void intercept(const Packet &packet, bool fromServer) = 0;
    // Empty until a login has named the agent.
    virtual std::string clientId() const = 0;
    virtual void connectionDropped() = 0;
};

// Made with the dotted address of the agent; called on the worker's thread.
using InterceptorFactory = std::unique_ptr<PacketInterceptor> (*)(const std::string &peer);

void setInterceptorFactory(InterceptorFactory factory);
std::unique_ptr<PacketInterceptor> makeInterceptor(const std::string &peer);
