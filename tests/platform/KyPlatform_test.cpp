#include "platform/KyPlatform.h"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/KySocket.h"
#include "support/KyResolveNameCases.h"
#include "support/KyScriptedPeer.h"

namespace {

namespace platform = LW_HTTP::platform;
using Clock = std::chrono::steady_clock;

// The steady clock does not follow changes to the system time, so the bounds that tests put on the
// result depend on real waiting alone.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Two connected stream sockets, closed at the end of the test.
struct SocketPair {
    // An end at -1 is not open and is skipped when closing.
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    ~SocketPair() {
        closeEnd(0);
        closeEnd(1);
    }
    // Putting the end back to -1 makes a second close do nothing. A test can hang up one end
    // early, and the destructor then cannot close a descriptor that has meanwhile been given the
    // same number.
    void closeEnd(int which) {
        if (ends[which] >= 0) {
            ::close(ends[which]);
            ends[which] = -1;
        }
    }
    platform::SocketHandle handle(int which) const {
        return static_cast<platform::SocketHandle>(ends[which]);
    }
};

bool isCloseOnExec(platform::SocketHandle handle) {
    // A failed F_GETFD returns -1, which has every bit set, so the sign has to be tested before
    // the flag; otherwise a bad descriptor would count as close-on-exec.
    int flags = ::fcntl(static_cast<int>(handle), F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(KyPlatformPosix, SendToAClosedPeerFailsWithoutRaisingSigpipe) {
    // The default disposition of SIGPIPE ends the process: the test would die here.
    struct sigaction previous;
    struct sigaction fatal;
    // Clears the flags and the signal mask too, which sigaction reads along with the handler.
    std::memset(&fatal, 0, sizeof fatal);
    fatal.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &fatal, &previous), 0);
    SocketPair pair;
    // With the other end gone, the send fails with EPIPE, which lastError reports under the same
    // number as a connection reset.
    pair.closeEnd(1);
    EXPECT_EQ(platform::sendBytes(pair.handle(0), "x", 1, 0), -1);
    EXPECT_EQ(platform::lastError(), platform::kErrorConnectionReset);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(KyPlatformPosix, SocketsAreCloseOnExec) {
    platform::SocketHandle listener = platform::openSocket(1);
    ASSERT_NE(listener, platform::kInvalidSocket);
    EXPECT_TRUE(isCloseOnExec(listener));
    // Port 0 lets the system choose a free port, so the test does not depend on a fixed one;
    // getsockname then tells which it was.
    ASSERT_TRUE(platform::bindIPv4(listener, htonl(INADDR_LOOPBACK), 0));
    ASSERT_TRUE(platform::listenSocket(listener, 1));
    sockaddr_in bound;
    socklen_t length = sizeof bound;
    ASSERT_EQ(
        ::getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    platform::SocketHandle client = platform::openSocket(1);
    // One thread can play both sides because the connection is completed by the listener's
    // backlog, before acceptSocket is called. The address is passed in network order but the port
    // in host order, hence ntohs on sin_port alone.
    ASSERT_TRUE(platform::connectIPv4(client, htonl(INADDR_LOOPBACK), ntohs(bound.sin_port)));
    uint32_t peer = 0;
    platform::SocketHandle accepted = platform::acceptSocket(listener, &peer);
    ASSERT_NE(accepted, platform::kInvalidSocket);
    // On Linux an accepted socket does not inherit close-on-exec from its listener, so it needs a
    // check of its own.
    EXPECT_TRUE(isCloseOnExec(accepted));
    EXPECT_EQ(peer, htonl(INADDR_LOOPBACK));
    platform::closeSocket(accepted);
    platform::closeSocket(client);
    platform::closeSocket(listener);
}

// A socket made non-blocking for a bounded connect stays so after the
// connect (a receive finds nothing and returns at once) until setBlocking
// makes its calls wait, and can be switched back.
TEST(KyPlatformPosix, ANonBlockingSocketStaysSoAfterItsConnectUntilSetBlocking) {
    platform::SocketHandle listener = platform::openSocket(1);
    ASSERT_NE(listener, platform::kInvalidSocket);
    ASSERT_TRUE(platform::bindIPv4(listener, htonl(INADDR_LOOPBACK), 0));
    ASSERT_TRUE(platform::listenSocket(listener, 1));
    sockaddr_in bound;
    socklen_t length = sizeof bound;
    ASSERT_EQ(
        ::getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    platform::SocketHandle client = platform::openNonBlockingSocket(1);
    ASSERT_NE(client, platform::kInvalidSocket);
    EXPECT_TRUE(isCloseOnExec(client));
    ASSERT_EQ(
        platform::connectWithoutBlocking(client, htonl(INADDR_LOOPBACK), ntohs(bound.sin_port), 5),
        1);
    platform::SocketHandle accepted = platform::acceptSocket(listener, nullptr);
    ASSERT_NE(accepted, platform::kInvalidSocket);
    char byte = 0;
    // Nothing has been sent yet, so a socket that had gone back to blocking would hang here
    // instead of returning -1.
    EXPECT_EQ(platform::recvBytes(client, &byte, 1, 0), -1);
    EXPECT_EQ(platform::lastError(), platform::kErrorTimedOut); // EAGAIN
    ASSERT_TRUE(platform::setBlocking(client, true));
    // The byte is sent 200 ms late so that the receive below starts on an empty socket: a result
    // of 1 then shows that the call waited. The thread is joined before the accepted socket is
    // closed, since it still sends on it.
    std::thread later([accepted] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        platform::sendBytes(accepted, "b", 1, 0);
    });
    EXPECT_EQ(platform::recvBytes(client, &byte, 1, 0), 1);
    later.join();
    EXPECT_EQ(byte, 'b');
    ASSERT_TRUE(platform::setBlocking(client, false));
    // The single byte has been read, so the socket is empty again and -1 shows that switching back
    // took effect.
    EXPECT_EQ(platform::recvBytes(client, &byte, 1, 0), -1);
    platform::closeSocket(accepted);
    platform::closeSocket(client);
    platform::closeSocket(listener);
}

// Opens descriptors until the next one lies well above FD_SETSIZE.
class HighDescriptors : public ::testing::Test {
protected:
    // A new descriptor gets the lowest free number, so with 1100 more open the next is at least
    // 1100, above the usual FD_SETSIZE of 1024. An fd_set has no room for such a number, so a wait
    // built on select could not handle it.
    static constexpr int kDescriptorsToOpen = 1100;

    void SetUp() override {
        rlimit limit;
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // The 100 spare descriptors cover those already open and the sockets of the test itself. A
        // soft limit below 1200 is raised to that; an ordinary process may raise it only as far as
        // the hard limit, which is therefore checked first.
        if (limit.rlim_cur < kDescriptorsToOpen + 100) {
            ASSERT_GE(limit.rlim_max, rlim_t(kDescriptorsToOpen + 100));
            limit.rlim_cur = kDescriptorsToOpen + 100;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        for (int i = 0; i < kDescriptorsToOpen; ++i) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // Kept one by one because TearDown also runs when an assertion in SetUp fails, and
            // must then close just the descriptors opened so far.
            fillers.push_back(fd);
        }
    }
    void TearDown() override {
        for (int fd : fillers) {
            ::close(fd);
        }
    }
    std::vector<int> fillers;
};

// Lets a test read the handle of a socket.
class HandleSocket : public LW_HTTP::KySocket {
public:
    uintptr_t nativeHandle() const { return handle; }
};

TEST_F(HighDescriptors, TimedReceiveWorksOnAHandleAboveFdSetsize) {
    kytest::KyScriptedPeer peer({kytest::KyPeerScript().silent()});
    HandleSocket* socket = new HandleSocket();
    ASSERT_EQ(socket->create(0, 1, nullptr), 1);
    ASSERT_GT(socket->nativeHandle(), uintptr_t(FD_SETSIZE));
    ASSERT_EQ(socket->connect("127.0.0.1", peer.port()), 1);
    socket->setTimeout(1);
    char buffer[16];
    Clock::time_point start = Clock::now();
    EXPECT_EQ(socket->recv(buffer, sizeof buffer, 0, 0), 0);
    double elapsed = secondsSince(start);
    EXPECT_EQ(socket->getLastError(), -13);
    // Never early; late on a loaded machine, but well before a wait without end.
    EXPECT_GE(elapsed, 0.5);
    EXPECT_LE(elapsed, 15.0);
    socket->release();
}

TEST_F(HighDescriptors, WaitReadySeesDataOnAHandleAboveFdSetsize) {
    SocketPair pair;
    ASSERT_GT(pair.ends[0], FD_SETSIZE);
    // Written before the wait, so the end is readable at once; it is writable as well because
    // nothing has been queued in its own direction.
    ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
    EXPECT_EQ(platform::waitReady(pair.handle(0), platform::Readiness::Readable, 1), 1);
    EXPECT_EQ(platform::waitReady(pair.handle(0), platform::Readiness::Writable, 1), 1);
}

// A signal handler that does nothing, installed without SA_RESTART so that
// blocked calls end with EINTR.
class InterruptingSignal : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        // An empty handler is needed: the default action of SIGUSR1 ends the process, and an
        // ignored signal would not interrupt a blocked call. The zeroed flags are what leaves
        // SA_RESTART out.
        action.sa_handler = [](int) {};
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    }
    void TearDown() override { ::sigaction(SIGUSR1, &previous, nullptr); }

    // Interrupts the calling thread twice, then writes one byte to fd.
    std::thread interruptThenWrite(int fd) {
        // Taken outside the lambda, where it names the calling thread; inside, it would name the
        // helper. The signal has to go to this one thread, because one sent to the process could
        // be delivered to another.
        pthread_t target = ::pthread_self();
        return std::thread([target, fd] {
            // The signals come after about 100 and 200 ms and the byte after about 300 ms, which
            // gives the caller time to block again in between. Two signals show that the retry is
            // repeated and not made just once.
            for (int i = 0; i < 2; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::pthread_kill(target, SIGUSR1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(::write(fd, "z", 1), 1);
        });
    }
    struct sigaction previous;
};

TEST_F(InterruptingSignal, ReceiveIsRetriedAfterEintr) {
    SocketPair pair;
    std::thread helper = interruptThenWrite(pair.ends[1]);
    char byte = 0;
    EXPECT_EQ(platform::recvBytes(pair.handle(0), &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'z');
    // Joined while the pair is still open, since the helper writes to one of its descriptors.
    // Destroying a std::thread that is still joinable would end the process.
    helper.join();
}

TEST_F(InterruptingSignal, WaitIsRetriedAfterEintr) {
    SocketPair pair;
    std::thread helper = interruptThenWrite(pair.ends[1]);
    // A wait that gave up at the first signal would return before the byte is written and miss the
    // expected 1.
    EXPECT_EQ(platform::waitReady(pair.handle(0), platform::Readiness::Readable, 5), 1);
    helper.join();
}

TEST(KyPlatformPosix, ATimedOutWaitReportsTimedOutAsTheLastError) {
    SocketPair pair;
    // Planted as a stale error: a system wait that merely times out returns 0 and does not report
    // through errno, so waitReady has to record the timeout itself or lastError would still give
    // the reset.
    errno = ECONNRESET;
    EXPECT_EQ(platform::waitReady(pair.handle(0), platform::Readiness::Readable, 0), 0);
    EXPECT_EQ(platform::lastError(), platform::kErrorTimedOut);
}

TEST(KyPlatformPosix, LastErrorMapsResetAndTimedOutToTheirNumbers) {
    struct Case {
        int error;
        int32_t expected;
    };
    // Several errno values share one number: EPIPE counts as a reset, and EAGAIN counts as timed
    // out because that is how a receive ends when its socket timeout expires. The last two rows
    // show that other values pass through unchanged.
    const Case cases[] = {
        {ECONNRESET, platform::kErrorConnectionReset},
        {EPIPE, platform::kErrorConnectionReset},
        {ETIMEDOUT, platform::kErrorTimedOut},
        {EAGAIN, platform::kErrorTimedOut},
        {EWOULDBLOCK, platform::kErrorTimedOut},
        {ECONNREFUSED, ECONNREFUSED},
        {EBADF, EBADF},
    };
    for (const Case& c : cases) {
        errno = c.error;
        EXPECT_EQ(platform::lastError(), c.expected) << "errno " << c.error;
    }
}

TEST(KyPlatformPosix, ATimeoutOptionEndsABlockedReceiveAsTimedOut) {
    SocketPair pair;
    // 0 seconds and 200000 microseconds, so 200 ms. Nothing is ever written to the pair, so the
    // receive can end only through this limit.
    timeval limit = {0, 200000};
    ASSERT_TRUE(platform::setTimeoutOption(pair.handle(0), platform::TimeoutOption::Receive, &limit,
                                           sizeof limit));
    char byte;
    EXPECT_EQ(platform::recvBytes(pair.handle(0), &byte, 1, 0), -1);
    EXPECT_EQ(platform::lastError(), platform::kErrorTimedOut);
}

TEST(KyPlatformPosix, ClockReadsMonotonicSeconds) {
    timespec before;
    timespec after;
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    // Read between two samples of the same clock, so the whole seconds must lie between theirs
    // even when a second turns over: with samples at 41.9 and 42.1, both 41 and 42 are accepted.
    int64_t seconds = platform::clockSeconds();
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(seconds, int64_t(before.tv_sec));
    EXPECT_LE(seconds, int64_t(after.tv_sec));
}

TEST(KyPlatformPosix, ClockReadsMonotonicMillisecondsOfTheSameClock) {
    timespec before;
    timespec after;
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    const int64_t milliseconds = platform::clockMilliseconds();
    const int64_t seconds = platform::clockSeconds();
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(milliseconds, int64_t(before.tv_sec) * 1000 + before.tv_nsec / 1000000);
    EXPECT_LE(milliseconds, int64_t(after.tv_sec) * 1000 + after.tv_nsec / 1000000);
    EXPECT_GE(seconds, milliseconds / 1000);
}

// A wait in milliseconds that runs out has taken its whole time, by the
// library's clock and by the test's.
TEST(KyPlatformPosix, AMillisecondWaitThatRunsOutTakesItsWholeTime) {
    SocketPair pair;
    for (int32_t milliseconds : {1, 120, 350}) {
        SCOPED_TRACE(milliseconds);
        const Clock::time_point start = Clock::now();
        const int64_t clockStart = platform::clockMilliseconds();
        EXPECT_EQ(platform::waitReadyMilliseconds(pair.handle(0), platform::Readiness::Readable,
                                                  milliseconds),
                  0);
        EXPECT_EQ(platform::lastError(), platform::kErrorTimedOut);
        EXPECT_GE(platform::clockMilliseconds() - clockStart, milliseconds);
        EXPECT_GE(secondsSince(start), milliseconds / 1000.0);
    }
    // Ready at once, a negative wait as none at all.
    ASSERT_EQ(::send(pair.ends[1], "x", 1, 0), 1);
    EXPECT_EQ(platform::waitReadyMilliseconds(pair.handle(0), platform::Readiness::Readable, -5),
              1);
}

TEST(KyPlatformPosix, ResolveNameGivesTheFirstIPv4Address) {
    kytest::expectResolveNameCases();
}

TEST(KyPlatformPosix, ResolveNameIsSafeFromSeveralThreads) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // 800 lookups that overlap give a resolver with shared static storage, as gethostbyname has, a
    // chance to hand one thread a result another is still writing.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 100; ++i) {
                uint32_t address = 0;
                if (!platform::resolveName("localhost", &address) ||
                    address != htonl(INADDR_LOOPBACK)) {
                    // Counted here and asserted after the joins, so a bad run gives one number
                    // instead of a message per lookup.
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(KyPlatformPosix, DottedAddressesFollowInetAddr) {
    struct Case {
        const char* text;
        uint32_t hostOrder;
    };
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001u}, {"10.1.2.3", 0x0A010203u},
        {"1.2.3", 0x01020003u},     {"255.255.255.255", 0xFFFFFFFFu},
        {"256.1.1.1", 0xFFFFFFFFu}, {"example", 0xFFFFFFFFu},
        {"", 0xFFFFFFFFu},          {nullptr, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // Converted to host order so that the table can be written as plain numbers on machines of
        // either byte order.
        EXPECT_EQ(ntohl(platform::parseDottedAddress(c.text)), c.hostOrder)
            << (c.text ? c.text : "(null)");
    }
}

TEST(KyPlatformPosix, FormatDottedAddressWritesTheFourBytes) {
    char text[platform::kDottedAddressSize];
    platform::formatDottedAddress(htonl(0xC0A80001u), text);
    EXPECT_STREQ(text, "192.168.0.1");
    // The all-ones value is formatted like any other address. It is also the longest text, 15
    // characters and the terminating null, so it needs the most room in the buffer.
    platform::formatDottedAddress(platform::kInvalidAddress, text);
    EXPECT_STREQ(text, "255.255.255.255");
}

// Readying pages for writing is a hint: the bytes in and around the range
// stay as they were, whatever the range's edges, and the memory stays
// writable.
TEST(KyPlatformPosix, PreparingForWritingKeepsEveryByte) {
    struct Case {
        const char* name;
        size_t offset;
        size_t length;
    };
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const Case cases[] = {
        {"whole pages", page, 4 * page},
        {"edges inside pages", 17, 3 * page + 5},
        {"less than a page", 100, 200},
        {"nothing", page, 0},
    };
    std::vector<char> block(8 * page);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 7 + 3);
    }
    const std::vector<char> before = block;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::prepareForWriting(block.data() + c.offset, c.length);
        EXPECT_TRUE(block == before);
    }
    platform::prepareForWriting(nullptr, page);
    std::memset(block.data(), 'x', block.size());
    EXPECT_EQ('x', block[5 * page]);
}

} // namespace

#endif
