#ifndef KYHTTP_HTTP_KYHEADERBLOCKREADER_H
#define KYHTTP_HTTP_KYHEADERBLOCKREADER_H

#include <cstdint>

#include "foundation/KySimpleString.h"
#include "net/KySocket.h"

namespace LW_HTTP {

// How the reading of one response header block ended.
enum class KyHeaderBlockOutcome {
    complete,    // the block ends with the blank line
    failed,      // the peer closed or a receive failed before the blank line
    timedOut,    // a receive ended with the socket's time-out code (-13)
    tooLong,     // the header budget ran out before the blank line
    outOfMemory, // the block could not be stored
};

// Reads one response header block, from its first non-empty line up to and
// including the blank line, into block. Line ends before the first stored
// byte are skipped. No byte after the blank line leaves the socket: the body
// stream takes over from there. The reader looks at what has arrived (peek)
// and receives exactly the bytes up to the blank line; over a socket that
// cannot look ahead it receives one byte at a time.
// budget: header bytes the exchange may still take, skipped line ends
// included; it shrinks by every byte received. On any outcome other than
// complete, block is emptied.
KyHeaderBlockOutcome readHeaderBlock(KySocket& socket, KySimpleString& block, uint64_t& budget);

} // namespace LW_HTTP

#endif
