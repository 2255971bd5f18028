// The event loop: descriptors watched level-triggered and let go of
// without being closed, one-shot and repeating timers, the stop signals,
// jobs posted from another thread, handles dropped inside their callbacks
// and after their loop.
#include "Loop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using OSCNet::TLoop;

struct TPipe {
    int Read = -1;
    int Write = -1;
    TPipe() {
        int Fds[2];
        if (::pipe2(Fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            Read = Fds[0];
            Write = Fds[1];
        }
    }
    ~TPipe() {
        if (Read >= 0) ::close(Read);
        if (Write >= 0) ::close(Write);
    }
    void Put(const char* Bytes) {
        ASSERT_EQ(::write(Write, Bytes, std::strlen(Bytes)), static_cast<ssize_t>(std::strlen(Bytes)));
    }
};

TEST(LoopWatchTest, CalledAgainWhileDataRemains) {
    // Asio's reactor tells a change once; the loop must call again while
    // the descriptor stays readable, so a callback may read a little.
    TLoop Loop;
    TPipe Pipe;
    std::string Got;
    TLoop::THandle Watch = Loop.Watch(Pipe.Read, TLoop::Readable, [&](unsigned Ready) {
        EXPECT_EQ(Ready, TLoop::Readable);
        char C;
        if (::read(Pipe.Read, &C, 1) == 1) Got += C;
    });
    Pipe.Put("abc");
    EXPECT_TRUE(Loop.RunFor(2s, [&] { return Got.size() == 3; }));
    EXPECT_EQ(Got, "abc");
    // Data that comes later wakes it again.
    Pipe.Put("d");
    EXPECT_TRUE(Loop.RunFor(2s, [&] { return Got.size() == 4; }));
}

TEST(LoopWatchTest, ReadableAndWritableAreTold) {
    TLoop Loop;
    int Pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, Pair), 0);
    unsigned Seen = 0;
    TLoop::THandle Watch = Loop.Watch(Pair[0], TLoop::Readable | TLoop::Writable, [&](unsigned Ready) {
        Seen |= Ready;
        if (Ready & TLoop::Readable) {
            char C;
            (void)::read(Pair[0], &C, 1);
        }
    });
    // Writable at once, readable once the other end writes.
    EXPECT_TRUE(Loop.RunFor(2s, [&] { return (Seen & TLoop::Writable) != 0; }));
    EXPECT_EQ(Seen & TLoop::Readable, 0u);
    ASSERT_EQ(::write(Pair[1], "x", 1), 1);
    EXPECT_TRUE(Loop.RunFor(2s, [&] { return (Seen & TLoop::Readable) != 0; }));
    Watch.Cancel();
    ::close(Pair[0]);
    ::close(Pair[1]);
}

TEST(LoopWatchTest, DroppedWatchLeavesTheDescriptorToItsOwner) {
    TLoop Loop;
    auto Pipe = std::make_unique<TPipe>();
    const int Fd = Pipe->Read;
    int Calls = 0;
    TLoop::THandle Watch = Loop.Watch(Fd, TLoop::Readable, [&](unsigned) { ++Calls; });
    // A second watch of the same descriptor is refused.
    EXPECT_THROW(Loop.Watch(Fd, TLoop::Writable, [](unsigned) {}), std::logic_error);
    Watch = {};
    EXPECT_FALSE(Watch.Active());
    Pipe->Put("x");
    Loop.RunFor(50ms);
    EXPECT_EQ(Calls, 0) << "called after its handle was dropped";
    // Still open, and still the owner's to read.
    char C;
    EXPECT_EQ(::read(Fd, &C, 1), 1);
    // The owner closes it; a new descriptor of the same number is watched
    // anew.
    Pipe.reset();
    TPipe Again;
    ASSERT_EQ(Again.Read, Fd) << "the system gave another number; the check below would prove nothing";
    Watch = Loop.Watch(Again.Read, TLoop::Readable, [&](unsigned) {
        ++Calls;
        (void)::read(Again.Read, &C, 1);
    });
    Again.Put("y");
    EXPECT_TRUE(Loop.RunFor(2s, [&] { return Calls == 1; }));
}

TEST(LoopWatchTest, CallbackMayDropItsOwnHandle) {
    TLoop Loop;
    TPipe Pipe;
    int Calls = 0;
    TLoop::THandle Watch;
    Watch = Loop.Watch(Pipe.Read, TLoop::Readable, [&](unsigned) {
        ++Calls;
        Watch = {};
    });
    Pipe.Put("xyz");  // stays readable: nothing reads it
    Loop.RunFor(50ms);
    EXPECT_EQ(Calls, 1);
}

TEST(LoopTimerTest, OneShotRepeatingAndCancelled) {
    TLoop Loop;
    int Once = 0;
    int Repeated = 0;
    int Cancelled = 0;
    TLoop::THandle OneShot = Loop.After(1ms, [&] { ++Once; });
    TLoop::THandle Never = Loop.After(1ms, [&] { ++Cancelled; });
    Never.Cancel();
    TLoop::THandle Every;
    Every = Loop.Every(1ms, [&] {
        if (++Repeated == 5) Every = {};
    });
    EXPECT_TRUE(OneShot.Active());
    // Nothing is left to wait for once the repeating timer drops itself.
    Loop.RunFor(5s);
    EXPECT_EQ(Once, 1);
    EXPECT_FALSE(OneShot.Active()) << "a one-shot timer that fired is done";
    EXPECT_EQ(Repeated, 5);
    EXPECT_EQ(Cancelled, 0);
}

TEST(LoopTimerTest, HandleThatOutlivesItsLoopIsInert) {
    auto Loop = std::make_unique<TLoop>();
    int Fired = 0;
    TLoop::THandle Timer = Loop->After(1h, [&] { ++Fired; });
    TPipe Pipe;
    TLoop::THandle Watch = Loop->Watch(Pipe.Read, TLoop::Readable, [](unsigned) {});
    Loop.reset();
    EXPECT_FALSE(Timer.Active());
    EXPECT_FALSE(Watch.Active());
    Timer = {};
    Watch = {};
    // The descriptor was let go of, not closed.
    EXPECT_NE(::fcntl(Pipe.Read, F_GETFD), -1);
    EXPECT_EQ(Fired, 0);
}

TEST(LoopSignalTest, TermStopsTheRunAndTheDefaultComesBack) {
    TLoop Loop;
    int Caught = 0;
    TLoop::THandle Signals = Loop.StopOnSignals([&](int Signal) { Caught = Signal; });
    TLoop::THandle Raise = Loop.After(1ms, [] { ::raise(SIGTERM); });
    // Keeps the loop busy: only the stop ends the run before its bound.
    TLoop::THandle Busy = Loop.After(1h, [] {});
    EXPECT_TRUE(Loop.RunFor(10s));
    EXPECT_EQ(Caught, SIGTERM);
    Signals = {};
    struct sigaction Now {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &Now), 0);
    EXPECT_EQ(Now.sa_handler, SIG_DFL);
}

TEST(LoopPostTest, AnotherThreadStopsTheLoop) {
    TLoop Loop;
    TLoop::THandle Busy = Loop.After(1h, [] {});
    bool Ran = false;
    std::thread Other([&] {
        Loop.Post([&] {
            Ran = true;
            Loop.Stop();
        });
    });
    EXPECT_TRUE(Loop.RunFor(10s));
    Other.join();
    EXPECT_TRUE(Ran);
}

}  // namespace
