#ifndef KYHTTP_NET_KYTLSTRANSPORT_H
#define KYHTTP_NET_KYTLSTRANSPORT_H

#include <cstdint>

namespace LW_HTTP {

// The encrypted side of a TLS engine: the bytes of the wrapped socket. Every
// call is bounded by the time that the layer's call has left.
class KyTlsTransport {
public:
    // Receives what has arrived, up to length, waiting for the first byte
    // only: the count, 0 when the peer has closed, or a negative socket code
    // (-13 when the time ran out, -14 for a reset).
    virtual int32_t receive(void* buffer, int32_t length) = 0;
    // Sends all length bytes: length, or a negative socket code.
    virtual int32_t sendAll(const void* buffer, int32_t length) = 0;
    // The milliseconds that the current call of the layer may still take
    // (0 once its time is up), or -1 when it has no limit.
    virtual int64_t millisecondsLeft() const { return -1; }

protected:
    ~KyTlsTransport() = default;
};

} // namespace LW_HTTP

#endif
