// One event loop for every transport of a program: descriptors that the
// program owns (UDP and TCP sockets, a terminal, a pipe), timers, the stop
// signals and the WebSocket connections of WebSocket.h all wait on it, and
// their callbacks run one at a time on the thread that runs it.
//
// The loop is Boost.Asio's io_context used as a reactor: a descriptor is
// watched for readiness only, and its owner reads and writes it with its own
// calls (recvmmsg, sendmmsg, read), so the socket code of OSCNet.h stays as
// it is. This header keeps Boost out of its includers.
//
// Every source (a watch, a timer, the signals) is held by a THandle: the
// source lives as long as its handle, and dropping the handle (or Cancel)
// cancels it at once: its callback is not called afterwards, even when its
// event is already due. A handle may be dropped inside its own callback. A
// handle that outlives its loop is inert.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace OSCNet {

class TLoop {
public:
    using TClock = std::chrono::steady_clock;

    // What a watch waits for, one or both.
    enum TEvents : unsigned { Readable = 1, Writable = 2 };

    // A source of the loop; cancels it when dropped. Movable, not copyable.
    class THandle {
    public:
        struct TSource;
        THandle() = default;
        explicit THandle(std::shared_ptr<TSource> Source);
        THandle(THandle&& Other) noexcept;
        THandle& operator=(THandle&& Other) noexcept;
        ~THandle();
        THandle(const THandle&) = delete;
        THandle& operator=(const THandle&) = delete;

        // Cancels the source now; nothing when it has none.
        void Cancel();
        // Whether it holds a source that is not cancelled (a one-shot timer
        // that has fired is no longer active).
        bool Active() const;

    private:
        std::shared_ptr<TSource> FSource;
    };

    TLoop();
    ~TLoop();
    TLoop(const TLoop&) = delete;
    TLoop& operator=(const TLoop&) = delete;

    // Calls Ready with the events of Events that Fd has (Readable, Writable
    // or both; an error or a hang-up of the descriptor counts as both, so
    // that its owner's read or write sees it). Level-triggered, as poll:
    // Ready is called again, after the other callbacks that are due, as long
    // as the descriptor stays ready, so it may read only part of what waits.
    // The descriptor stays its owner's: the loop never reads, writes or
    // closes it, and lets go of it when the handle is dropped; the owner
    // drops the handle before it closes the descriptor. One watch per
    // descriptor (std::logic_error for a second): to wait for other events,
    // drop the watch and watch again.
    THandle Watch(int Fd, unsigned Events, std::function<void(unsigned Ready)> Ready);

    // Calls Fire once, Delay from now.
    THandle After(TClock::duration Delay, std::function<void()> Fire);
    // Calls Fire every Period (a period that a late call missed is skipped,
    // not made up).
    THandle Every(TClock::duration Period, std::function<void()> Fire);

    // On SIGINT or SIGTERM: calls Stopping (when given) with the signal's
    // number, then stops the run. The signals are caught (not fatal) while
    // the handle lives, and again each time they come; when it is dropped,
    // their default action returns.
    THandle StopOnSignals(std::function<void(int Signal)> Stopping = {});

    // Calls Job on the loop, after the callbacks already due. The one call
    // that another thread may make.
    void Post(std::function<void()> Job);

    // Runs the callbacks until Stop, or until there is nothing left to wait
    // for.
    void Run();
    // Runs until Deadline, Stop, nothing left to wait for, or Done() holds
    // (asked before the first callback and after each). Returns whether it
    // ended by Done or Stop.
    bool RunUntil(TClock::time_point Deadline, const std::function<bool()>& Done = {});
    bool RunFor(TClock::duration Limit, const std::function<bool()>& Done = {});
    // Ends the current run once the running callback returns.
    void Stop();

    // The loop's inside, defined in Loop.cpp only.
    struct TImpl;

private:
    friend struct TLoopAccess;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace OSCNet
