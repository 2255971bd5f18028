// The event loop on Boost.Asio's io_context (see Loop.h).
#include "Loop.h"

#include "LoopAccess.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <poll.h>

#include <csignal>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace OSCNet {

namespace asio = boost::asio;
using TErrorCode = boost::system::error_code;

struct TLoop::TImpl {
    // Declared first, so destroyed last: every Asio object of the sources
    // is gone by then.
    asio::io_context Io{1};
    std::set<THandle::TSource*> Sources;  // those not cancelled
    std::set<int> Watched;
    bool StopAsked = false;

    ~TImpl();
};

struct TLoop::THandle::TSource : std::enable_shared_from_this<TSource> {
    TImpl* Loop;  // null once cancelled

    // Registered by Adopt once it is whole.
    explicit TSource(TImpl& L) : Loop(&L) {}
    virtual ~TSource() = default;

    void Cancel() {
        if (!Loop) return;
        TImpl& L = *Loop;
        Loop = nullptr;
        L.Sources.erase(this);
        Release(L);
    }
    // Cancels the Asio object's wait and destroys the object: a wait
    // already due ends with operation_aborted, and its handler sees Loop
    // null.
    virtual void Release(TImpl& L) = 0;
};

TLoop::TImpl::~TImpl() {
    const std::vector<THandle::TSource*> Live(Sources.begin(), Sources.end());
    for (THandle::TSource* Source : Live) Source->Cancel();
}

namespace {

using TSource = TLoop::THandle::TSource;

struct TWatch final : TSource {
    int Fd;
    unsigned Events;
    std::function<void(unsigned)> Ready;
    std::optional<asio::posix::stream_descriptor> Descriptor;
    bool Waiting[2] = {false, false};  // an async_wait for reading, for writing
    bool Posted = false;               // a call for a descriptor found ready

    TWatch(TLoop::TImpl& L, int F, unsigned E, std::function<void(unsigned)> R)
        : TSource(L), Fd(F), Events(E), Ready(std::move(R)) {
        Descriptor.emplace(L.Io, Fd);
        L.Watched.insert(Fd);
    }

    void Release(TLoop::TImpl& L) override {
        TErrorCode Ignored;
        Descriptor->cancel(Ignored);
        // Deregisters it from the reactor without closing it.
        Descriptor->release();
        Descriptor.reset();
        L.Watched.erase(Fd);
    }

    // The wanted events that the descriptor has now.
    unsigned ReadyNow() const {
        pollfd Poll{Fd, 0, 0};
        if (Events & TLoop::Readable) Poll.events |= POLLIN | POLLPRI;
        if (Events & TLoop::Writable) Poll.events |= POLLOUT;
        if (::poll(&Poll, 1, 0) <= 0) return 0;
        unsigned Now = 0;
        if (Poll.revents & (POLLIN | POLLPRI)) Now |= TLoop::Readable;
        if (Poll.revents & POLLOUT) Now |= TLoop::Writable;
        if (Poll.revents & (POLLERR | POLLHUP | POLLNVAL)) Now |= TLoop::Readable | TLoop::Writable;
        return Now & Events;
    }

    void Fire(unsigned Now) {
        // Kept alive through the call, which may drop its own handle.
        const auto Self = shared_from_this();
        Ready(Now);
        Arm();
    }

    void CheckAndFire() {
        if (!Loop) return;
        if (const unsigned Now = ReadyNow())
            Fire(Now);
        else
            Arm();
    }

    // Asio's reactor registers descriptors edge-triggered (EPOLLET); that a
    // new wait on a descriptor still ready completes rests on Asio's
    // re-arming it (EPOLL_CTL_MOD), which 1.81 does but does not promise.
    // So a descriptor found ready after its callback is called again from a
    // posted job, which also spares the reactor a round trip.
    void Arm() {
        if (!Loop || Posted) return;
        if (ReadyNow() != 0) {
            Posted = true;
            asio::post(Loop->Io, [Self = shared_from_this(), this] {
                Posted = false;
                CheckAndFire();
            });
            return;
        }
        for (int I = 0; I < 2; ++I) {
            const unsigned Event = I == 0 ? TLoop::Readable : TLoop::Writable;
            if (!(Events & Event) || Waiting[I]) continue;
            Waiting[I] = true;
            Descriptor->async_wait(
                I == 0 ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
                [Self = shared_from_this(), this, I](const TErrorCode& Error) {
                    Waiting[I] = false;
                    if (!Error) CheckAndFire();
                });
        }
    }
};

struct TTimer final : TSource {
    TLoop::TClock::duration Period;  // zero: once
    std::function<void()> Fire;
    std::optional<asio::steady_timer> Timer;

    TTimer(TLoop::TImpl& L, TLoop::TClock::duration P, std::function<void()> F)
        : TSource(L), Period(P), Fire(std::move(F)) {
        Timer.emplace(L.Io);
    }

    void Release(TLoop::TImpl&) override { Timer.reset(); }

    void Start(TLoop::TClock::time_point At) {
        Timer->expires_at(At);
        Timer->async_wait([Self = shared_from_this(), this](const TErrorCode& Error) {
            if (Error || !Loop) return;
            const auto Keep = Self;
            if (Period == TLoop::TClock::duration::zero()) {
                Cancel();  // fired: no longer active
            } else {
                auto Next = Timer->expiry() + Period;
                const auto Now = TLoop::TClock::now();
                while (Next <= Now) Next += Period;
                Start(Next);
            }
            Fire();
        });
    }
};

struct TSignals final : TSource {
    std::function<void(int)> Stopping;
    std::optional<asio::signal_set> Set;

    TSignals(TLoop::TImpl& L, std::function<void(int)> S) : TSource(L), Stopping(std::move(S)) {
        Set.emplace(L.Io, SIGINT, SIGTERM);
    }

    void Release(TLoop::TImpl&) override {
        TErrorCode Ignored;
        Set->cancel(Ignored);
        // Gives the signals back their default action.
        Set->clear(Ignored);
        Set.reset();
    }

    void Wait() {
        Set->async_wait([Self = shared_from_this(), this](const TErrorCode& Error, int Signal) {
            if (Error || !Loop) return;
            TLoop::TImpl& L = *Loop;
            Wait();
            if (Stopping) Stopping(Signal);
            L.StopAsked = true;
            L.Io.stop();
        });
    }
};

// The handle of a source that is whole.
TLoop::THandle Adopt(TLoop::TImpl& L, std::shared_ptr<TSource> Source) {
    L.Sources.insert(Source.get());
    return TLoop::THandle(std::move(Source));
}

}  // namespace

// --- Handles --------------------------------------------------------------

TLoop::THandle::THandle(std::shared_ptr<TSource> Source) : FSource(std::move(Source)) {}
TLoop::THandle::THandle(THandle&& Other) noexcept : FSource(std::move(Other.FSource)) {}
TLoop::THandle& TLoop::THandle::operator=(THandle&& Other) noexcept {
    if (this != &Other) {
        Cancel();
        FSource = std::move(Other.FSource);
    }
    return *this;
}
TLoop::THandle::~THandle() { Cancel(); }

void TLoop::THandle::Cancel() {
    if (FSource) FSource->Cancel();
    FSource.reset();
}

bool TLoop::THandle::Active() const { return FSource && FSource->Loop; }

// --- The loop -------------------------------------------------------------

TLoop::TLoop() : FImpl(std::make_unique<TImpl>()) {}
TLoop::~TLoop() = default;

TLoop::THandle TLoop::Watch(int Fd, unsigned Events, std::function<void(unsigned)> Ready) {
    if (FImpl->Watched.count(Fd)) throw std::logic_error("descriptor " + std::to_string(Fd) + " is watched already");
    auto Source = std::make_shared<TWatch>(*FImpl, Fd, Events & (Readable | Writable), std::move(Ready));
    Source->Arm();
    return Adopt(*FImpl, std::move(Source));
}

TLoop::THandle TLoop::After(TClock::duration Delay, std::function<void()> Fire) {
    auto Source = std::make_shared<TTimer>(*FImpl, TClock::duration::zero(), std::move(Fire));
    Source->Start(TClock::now() + Delay);
    return Adopt(*FImpl, std::move(Source));
}

TLoop::THandle TLoop::Every(TClock::duration Period, std::function<void()> Fire) {
    if (Period <= TClock::duration::zero()) throw std::invalid_argument("a repeating timer needs a period above 0");
    auto Source = std::make_shared<TTimer>(*FImpl, Period, std::move(Fire));
    Source->Start(TClock::now() + Period);
    return Adopt(*FImpl, std::move(Source));
}

TLoop::THandle TLoop::StopOnSignals(std::function<void(int)> Stopping) {
    auto Source = std::make_shared<TSignals>(*FImpl, std::move(Stopping));
    Source->Wait();
    return Adopt(*FImpl, std::move(Source));
}

void TLoop::Post(std::function<void()> Job) { asio::post(FImpl->Io, std::move(Job)); }

void TLoop::Run() {
    FImpl->StopAsked = false;
    FImpl->Io.restart();
    FImpl->Io.run();
}

bool TLoop::RunUntil(TClock::time_point Deadline, const std::function<bool()>& Done) {
    TImpl& L = *FImpl;
    L.StopAsked = false;
    L.Io.restart();
    for (;;) {
        if (L.StopAsked || (Done && Done())) return true;
        // 0: the deadline came, Stop was called, or nothing is left.
        if (L.Io.run_one_until(Deadline) == 0) return L.StopAsked || (Done && Done());
    }
}

bool TLoop::RunFor(TClock::duration Limit, const std::function<bool()>& Done) {
    return RunUntil(TClock::now() + Limit, Done);
}

void TLoop::Stop() {
    FImpl->StopAsked = true;
    FImpl->Io.stop();
}

asio::io_context& TLoopAccess::Context(TLoop& Loop) { return Loop.FImpl->Io; }

}  // namespace OSCNet
