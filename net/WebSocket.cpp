// WebSocket server and client on Boost.Beast (see WebSocket.h). Plain and
// TLS connections are one class, TConnection, over one WebSocket stream type
// whose next layer, TByteStream, is TCP or TLS as chosen at run time: Beast's
// WebSocket code is compiled once, here and nowhere else (a stream type for
// each would cost three times the compile time and memory).
#include "WebSocket.h"

#include "Endpoint.h"
#include "LoopAccess.h"
#include "WebSocketRequest.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace OSCNet {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TErrorCode = beast::error_code;
using TMessage = std::shared_ptr<const std::vector<std::uint8_t>>;
using TClock = std::chrono::steady_clock;

// Runs WebSocket servers and clients on an event loop, for binary messages only. A TImpl, as
// TOwner, makes a TConnection, which goes through its handshake, then reads message after message
// and writes its TSendQueue one message at a time. What arrives goes up through TOwner to the
// user's callbacks; what is sent goes down through Send into the queue. Every end of a connection
// passes through End, which acts once. A connection's handlers hold a shared pointer to it and
// report nothing more once it has Ended. Nothing locks, so calls and handlers must run on the
// loop's thread.
std::string Milliseconds(std::chrono::milliseconds Time) { return std::to_string(Time.count()) + " ms"; }

// An Asio or Beast error as the user reads it: the system's errors in the
// words of the rest of the socket layer.
std::string ErrorText(const TErrorCode& Error) {
    // Without this test a refused connection would carry the library's wording instead of
    // "Connection refused.". Asio's eof and Beast's end_of_stream below both mean that the peer
    // closed, so they share one text.
    if (Error.category() == asio::error::get_system_category()) return StreamErrorText(Error.value());
    if (Error == asio::error::eof || Error == http::error::end_of_stream) return "the peer closed the connection";
    if (Error == beast::error::timeout) return SystemMessage(ETIMEDOUT);
    return Error.message();
}

// Goes through TPeer so that an IPv6 peer gets its brackets: address ::1 and port 9000 give
// "[::1]:9000".
std::string PeerText(const tcp::endpoint& End) {
    TPeer Peer;
    Peer.Ip = End.address().to_string();
    Peer.Port = End.port();
    return Peer.Text();
}

// The send queue of a connection: the message being written stays at its
// front until it is written, so that one cut short is counted as dropped.
class TSendQueue {
public:
    // Takes the message or counts it as dropped. The limits hold only while something is queued,
    // so a single message larger than QueueBytes still goes out when it finds the queue empty.
    // With QueueBytes 1000, 900 bytes queued and 200 more offered, 1100 is over the limit: the new
    // message is dropped and the queued ones stay.
    bool Take(TMessage Message, const TWebSocketLimits& Limits) {
        if (!FItems.empty() &&
            (FItems.size() + 1 > Limits.QueueMessages || FBytes + Message->size() > Limits.QueueBytes)) {
            ++FDropped;
            return false;
        }
        FBytes += Message->size();
        FItems.push_back(std::move(Message));
        return true;
    }
    bool Empty() const { return FItems.empty(); }
    const TMessage& Front() const { return FItems.front(); }
    // Only for a queue that is not empty. The size is subtracted before the item goes, since this
    // may be the last pointer to the message.
    void Pop() {
        FBytes -= FItems.front()->size();
        FItems.pop_front();
    }
    // Counts every queued message as dropped; returns how many.
    std::size_t DropAll() {
        const std::size_t Count = FItems.size();
        FDropped += Count;
        FItems.clear();
        FBytes = 0;
        return Count;
    }
    std::size_t Bytes() const { return FBytes; }
    std::size_t Messages() const { return FItems.size(); }
    std::uint64_t Dropped() const { return FDropped; }

private:
    std::deque<TMessage> FItems;
    std::size_t FBytes = 0;
    // Never reset: it covers refusals by Take as well as messages lost at the end of the
    // connection.
    std::uint64_t FDropped = 0;
};

class TConnectionBase;

// What a connection tells the server or client that made it.
struct TOwner {
    virtual ~TOwner() = default;
    // The phase is Open already when this is called, so the owner may send from within it.
    virtual void Opened(TConnectionBase& Connection) = 0;
    // Bytes point into the connection's read buffer, which is cleared after the call: an owner
    // that needs them later must copy them.
    virtual void Message(TConnectionBase& Connection, std::span<const std::uint8_t> Bytes) = 0;
    // Does not end the connection by itself; where the error is fatal, Ended follows.
    virtual void Error(TConnectionBase& Connection, const std::string& Text) = 0;
    // The connection ended; WasOpen: its handshake had succeeded.
    virtual void Ended(TConnectionBase& Connection, bool WasOpen, std::uint16_t Code, const std::string& Reason) = 0;
    // Send adds each message refused by a full queue and End adds what was still queued, so the
    // total stays when a connection is forgotten.
    std::uint64_t Dropped = 0;  // of all its connections
};

// Each connection holds its own copy. An IdleTime of 0 turns off both the idle limit and the
// pings.
struct TSettings {
    TWebSocketLimits Limits;
    std::chrono::milliseconds HandshakeTime{10000};
    std::chrono::milliseconds IdleTime{0};
    std::chrono::milliseconds CloseTime{2000};
    std::string Path;  // served (server), asked for (client)
};

// The part of a connection that does not touch the stream: phase, send queue, closing and reports.
// The phase only moves forward, Handshake, Open, Closing, Ended, and may jump to Ended from each
// of the others. Objects must be owned by a shared_ptr, since the handlers take shared_from_this.
class TConnectionBase : public std::enable_shared_from_this<TConnectionBase> {
public:
    enum class TPhase { Handshake, Open, Closing, Ended };

    TConnectionBase(asio::io_context& Io, TOwner& Owner, TSettings Settings, std::uint64_t Id)
        : FOwner(&Owner), FSettings(std::move(Settings)), FId(Id), FTimer(Io) {}
    virtual ~TConnectionBase() = default;

    std::uint64_t Id() const { return FId; }
    TPhase Phase() const { return FPhase; }
    const std::string& Who() const { return FWho; }
    const TSendQueue& Queue() const { return FQueue; }

    // Returns whether the message was queued, not whether it was sent. Outside Open it is refused
    // without being counted; a full queue counts it both for this connection and in the owner's
    // total.
    bool Send(TMessage Message) {
        if (FPhase != TPhase::Open) return false;
        if (!FQueue.Take(std::move(Message), FSettings.Limits)) {
            if (FOwner) ++FOwner->Dropped;
            return false;
        }
        // Does nothing while a write is under way, whose completion takes the next message from
        // the queue.
        StartWrite();
        return true;
    }

    // Writes what is queued, then a close frame with Code; cut at CloseTime.
    void BeginClose(std::uint16_t Code, const std::string& Reason) {
        // A second close, or one during the handshake, changes nothing, so the first code and
        // reason stay.
        if (FPhase != TPhase::Open) return;
        // From here on Send refuses new messages, so the queue can only shrink and the close frame
        // gets its turn.
        FPhase = TPhase::Closing;
        FCloseCode = Code;
        FCloseReason = Reason;
        // A new expiry cancels a wait still pending on this timer, which lets the handshake's
        // bound and the close's share it.
        FTimer.expires_after(FSettings.CloseTime);
        FTimer.async_wait([Self = shared_from_this(), this](const TErrorCode& Error) {
            // A cancelled wait arrives with an error; one that had already run out when End
            // cancelled it arrives without, and is caught by the phase.
            if (Error || FPhase == TPhase::Ended) return;
            // The close frames were exchanged, and only the peer's end of
            // the TCP connection did not follow: a close all the same.
            if (CloseFrameCame()) return End(FCloseCode, FCloseReason);
            Report("no end of the close within " + Milliseconds(FSettings.CloseTime) + "; cut");
            End(WebSocketClose::Abnormal, {});
        });
        // With a write under way the close has to wait: the completion that empties the queue
        // calls StartClose.
        if (!FWriting) StartClose();
    }

    // Ends the connection at once, without callbacks: its owner is gone.
    void Abandon() {
        // Cleared first, so that End finds no owner to call.
        FOwner = nullptr;
        End(WebSocketClose::Abnormal, {});
    }

protected:
    // The socket is closed: every wait on it ends with operation_aborted.
    virtual void Cut() = 0;
    virtual void StartWrite() = 0;
    virtual void StartClose() = 0;
    virtual bool CloseFrameCame() const = 0;

    // The owner's callback may close a client that is still in its handshake, which abandons this
    // connection. Callers must therefore bear an Ended connection on return; End and BeginClose
    // do, by doing nothing.
    void Report(const std::string& Text) {
        if (FOwner) FOwner->Error(*this, FWho + ": " + Text);
    }

    // The phase is set before the owner is called, or a Send from its callback would be refused.
    // Cancelling the timer lifts the client's bound on the whole connect.
    void Opened() {
        FPhase = TPhase::Open;
        FTimer.cancel();
        if (FOwner) FOwner->Opened(*this);
    }

    // The one way out, from whatever phase. The phase is set before anything else, so that a
    // second End set off by the calls below returns at once. WasOpen is true for Closing too,
    // since that phase is reached only from Open.
    void End(std::uint16_t Code, const std::string& Reason) {
        if (FPhase == TPhase::Ended) return;
        const bool WasOpen = FPhase != TPhase::Handshake;
        FPhase = TPhase::Ended;
        const std::size_t Dropped = FQueue.DropAll();
        FTimer.cancel();
        // Operations still pending finish because of this, and their handlers find the phase Ended
        // and give up.
        Cut();
        if (FOwner) {
            FOwner->Dropped += Dropped;
            // The owner forgets the connection in the call.
            TOwner* Owner = FOwner;
            // Cleared before the call, so Ended is the last thing an owner hears from this
            // connection.
            FOwner = nullptr;
            Owner->Ended(*this, WasOpen, Code, Reason);
        }
    }

    // The read of an open connection ended with Error.
    void ReadFailed(const TErrorCode& Error, const websocket::close_reason& Received) {
        if (FPhase == TPhase::Ended) return;
        // The peer's close frame has come. If this side began the close, its own code and reason
        // are reported; otherwise the peer's, with NoStatus for a frame that carried no code.
        if (Error == websocket::error::closed) {
            if (FPhase == TPhase::Closing)
                End(FCloseCode, FCloseReason);
            else
                End(Received.code == websocket::close_code::none ? WebSocketClose::NoStatus
                                                                 : static_cast<std::uint16_t>(Received.code),
                    std::string(Received.reason.data(), Received.reason.size()));
            return;
        }
        if (Error == asio::error::operation_aborted) {
            End(WebSocketClose::Abnormal, {});
            return;
        }
        std::uint16_t Code = WebSocketClose::Abnormal;
        std::string Text;
        // The single errors are tested before the protocol_violation condition, which matches the
        // frame errors as well and would turn the 1007 of a bad payload into 1002. Code is only
        // what the owner is told: End sends no frame.
        if (Error == websocket::error::message_too_big) {
            Code = WebSocketClose::TooBig;
            Text = "a message over the limit of " + std::to_string(FSettings.Limits.MaxMessage) +
                   " bytes (closed with 1009)";
        } else if (Error == websocket::error::bad_unmasked_frame) {
            Code = WebSocketClose::ProtocolError;
            Text = "a frame from the client that is not masked (closed with 1002)";
        } else if (Error == websocket::error::bad_frame_payload) {
            Code = 1007;
            Text = "protocol error: " + Error.message() + " (closed with 1007)";
        } else if (Error == websocket::condition::protocol_violation) {
            Code = WebSocketClose::ProtocolError;
            Text = "protocol error: " + Error.message() + " (closed with 1002)";
        } else if (Error == beast::error::timeout) {
            // Code stays Abnormal here and in the last case, as no close frame came.
            Text = "silent for " + Milliseconds(FSettings.IdleTime) + ", no answer to ping; dropped";
        } else {
            Text = "connection lost without a close frame: " + ErrorText(Error);
        }
        Report(Text);
        End(Code, {});
    }

    TOwner* FOwner;
    TSettings FSettings;
    // 0 for a client's connection; a server numbers its own from 1.
    std::uint64_t FId;
    std::string FWho;  // the peer (server side) or the URL (client side)
    TPhase FPhase = TPhase::Handshake;
    TSendQueue FQueue;
    // Whether an async_write is under way. Beast allows one write at a time on a stream, and
    // sending a close frame counts as one.
    bool FWriting = false;
    std::uint16_t FCloseCode = WebSocketClose::Normal;
    std::string FCloseReason;
    // The handshake's bound (client), then the close's.
    asio::steady_timer FTimer;
};

// A completion handler of one signature behind a virtual call, movable
// only, called once. (Asio 1.81's any_completion_handler cannot be posted:
// its executor lacks blocking.never.) Its associated executor is the one it
// is bound to; its original's allocator and cancellation slot are not kept,
// which these streams do not use.
template <class TSignature>
class TErased;
template <class... TArgs>
class TErased<void(TArgs...)> {
public:
    // Takes a handler by copy or by move; decay_t strips the reference, so TOf holds a value of
    // its own and never refers back to the caller's.
    template <class THandler>
    explicit TErased(THandler&& Handler)
        : FCall(std::make_unique<TOf<std::decay_t<THandler>>>(std::forward<THandler>(Handler))) {}
    void operator()(TArgs... Args) {
        // Moved to a local first: the handler may destroy this object while it runs, and its
        // storage must last until the call returns.
        const std::unique_ptr<TBase> Call = std::move(FCall);
        Call->Call(std::forward<TArgs>(Args)...);
    }

private:
    struct TBase {
        virtual ~TBase() = default;
        virtual void Call(TArgs... Args) = 0;
    };
    template <class THandler>
    struct TOf final : TBase {
        THandler Handler;
        explicit TOf(THandler&& H) : Handler(std::move(H)) {}
        explicit TOf(const THandler& H) : Handler(H) {}
        // Called as an rvalue, which handlers that can run only once may require.
        void Call(TArgs... Args) override { std::move(Handler)(std::forward<TArgs>(Args)...); }
    };
    std::unique_ptr<TBase> FCall;
};

// The bytes under a WebSocket stream: plain TCP or TLS over TCP. The
// reads, writes and closes that Beast starts on it go to the one or the
// other with their handlers and buffers type-erased, so that each of
// Beast's operations is compiled once for both.
class TByteStream {
public:
    using executor_type = beast::tcp_stream::executor_type;
    using TTls = beast::ssl_stream<beast::tcp_stream>;
    using TIoHandler = TErased<void(TErrorCode, std::size_t)>;
    using TDoneHandler = TErased<void(TErrorCode)>;

    // With Context: TLS.
    TByteStream(tcp::socket&& Socket, ssl::context* Context) {
        // Just one of FTls and FPlain is filled, here or in the other constructor, and it stays
        // so; the methods below choose by whether FTls has a value.
        if (Context)
            FTls.emplace(std::move(Socket), *Context);
        else
            FPlain.emplace(std::move(Socket));
    }
    TByteStream(asio::io_context& Io, ssl::context* Context) {
        if (Context)
            FTls.emplace(Io, *Context);
        else
            FPlain.emplace(Io);
    }

    bool Secure() const { return FTls.has_value(); }
    // Only when Secure() is true.
    TTls& Tls() { return *FTls; }
    // The TCP stream under either layer, for deadlines, socket options and shutdown, which act
    // below TLS.
    beast::tcp_stream& Tcp() { return FTls ? FTls->next_layer() : *FPlain; }
    executor_type get_executor() { return Tcp().get_executor(); }

    // Beast calls this with buffer and handler types of its own for each operation. The lambda
    // reduces the buffers to a vector and the handler to TIoHandler, so the many types end here
    // and ReadSome is a plain function.
    template <class TBuffers, class TToken>
    auto async_read_some(const TBuffers& Buffers, TToken&& Token) {
        return asio::async_initiate<TToken, void(TErrorCode, std::size_t)>(
            [this](auto Handler, const TBuffers& B) {
                ReadSome({asio::buffer_sequence_begin(B), asio::buffer_sequence_end(B)},
                         TIoHandler(std::move(Handler)));
            },
            Token, Buffers);
    }
    // The same for writing. The vector copies only the descriptions of the buffers, so the bytes
    // themselves must stay in place until the handler runs.
    template <class TBuffers, class TToken>
    auto async_write_some(const TBuffers& Buffers, TToken&& Token) {
        return asio::async_initiate<TToken, void(TErrorCode, std::size_t)>(
            [this](auto Handler, const TBuffers& B) {
                WriteSome({asio::buffer_sequence_begin(B), asio::buffer_sequence_end(B)},
                          TIoHandler(std::move(Handler)));
            },
            Token, Buffers);
    }

    // The end of the connection when the WebSocket close is done (Beast's
    // teardown of the layer underneath: the TLS close, then TCP's).
    void Teardown(beast::role_type Role, TDoneHandler Handler) {
        using websocket::async_teardown;
        // The erased handler carries no executor, so the stream's is bound to it, which keeps its
        // completion on the loop.
        if (FTls)
            async_teardown(Role, *FTls, asio::bind_executor(get_executor(), std::move(Handler)));
        else
            async_teardown(Role, *FPlain, asio::bind_executor(get_executor(), std::move(Handler)));
    }
    void Teardown(beast::role_type Role, TErrorCode& Error) {
        using websocket::teardown;
        if (FTls)
            teardown(Role, *FTls, Error);
        else
            teardown(Role, *FPlain, Error);
    }

    // TByteStream has no next_layer, so for Beast it is the lowest layer. When the WebSocket
    // stream's own timer runs out, Beast closes that layer through this function, found by
    // argument-dependent lookup.
    friend void beast_close_socket(TByteStream& Stream) {
        TErrorCode Ignored;
        Stream.Tcp().socket().close(Ignored);
    }

private:
    // The list of buffers is taken by value and moved on. Both layers see the same buffer and
    // handler types whatever Beast passed in, so the TLS read and the TCP read are each compiled
    // once.
    void ReadSome(std::vector<asio::mutable_buffer> Buffers, TIoHandler Handler) {
        if (FTls)
            FTls->async_read_some(std::move(Buffers), asio::bind_executor(get_executor(), std::move(Handler)));
        else
            FPlain->async_read_some(std::move(Buffers), asio::bind_executor(get_executor(), std::move(Handler)));
    }
    void WriteSome(std::vector<asio::const_buffer> Buffers, TIoHandler Handler) {
        if (FTls)
            FTls->async_write_some(std::move(Buffers), asio::bind_executor(get_executor(), std::move(Handler)));
        else
            FPlain->async_write_some(std::move(Buffers), asio::bind_executor(get_executor(), std::move(Handler)));
    }

    std::optional<beast::tcp_stream> FPlain;
    std::optional<TTls> FTls;
};

// Found by Beast's WebSocket stream (argument-dependent lookup).
template <class THandler>
void async_teardown(beast::role_type Role, TByteStream& Stream, THandler&& Handler) {
    Stream.Teardown(Role, TByteStream::TDoneHandler(std::forward<THandler>(Handler)));
}
// A synchronous close in Beast asks for this overload; the connections here close asynchronously,
// so it may go unused.
[[maybe_unused]] void teardown(beast::role_type Role, TByteStream& Stream, TErrorCode& Error) {
    Stream.Teardown(Role, Error);
}

// A connection of either side. A server's goes through Accept, ReadRequest and Beast's
// async_accept; a client's through Connect, TlsHandshake and Handshake. Both then call ForClosing,
// Opened and Read, in that order.
class TConnection final : public TConnectionBase {
public:
    using TStream = websocket::stream<TByteStream>;

    // A connection accepted by a server; TLS with Context.
    TConnection(asio::io_context& Io, TOwner& Owner, TSettings Settings, std::uint64_t Id, tcp::socket&& Socket,
                ssl::context* Context)
        : TConnectionBase(Io, Owner, std::move(Settings), Id), FWs(std::move(Socket), Context) {}
    // A client's connection; TLS with Context.
    TConnection(asio::io_context& Io, TOwner& Owner, TSettings Settings, ssl::context* Context)
        : TConnectionBase(Io, Owner, std::move(Settings), 0), FWs(Io, Context), FResolver(std::in_place, Io) {}

    // --- Server side ------------------------------------------------------

    void Accept(const std::string& Peer) {
        FWho = Peer;
        // One deadline for the TLS handshake, the request and the answer to a refused one
        // together. It is not renewed for each read, so a client that sends a byte now and then
        // gains no time.
        Lowest().expires_after(FSettings.HandshakeTime);
        if (FWs.next_layer().Secure()) {
            FWs.next_layer().Tls().async_handshake(ssl::stream_base::server,
                                                   [Self = Shared(), this](const TErrorCode& Error) {
                                                       if (FPhase == TPhase::Ended) return;
                                                       if (Error) {
                                                           Report("TLS handshake failed: " + ErrorText(Error));
                                                           End(WebSocketClose::Abnormal, {});
                                                           return;
                                                       }
                                                       ReadRequest();
                                                   });
        } else {
            ReadRequest();
        }
    }

    // --- Client side ------------------------------------------------------

    void Connect(const TWebSocketUrl& Url, bool Insecure, std::chrono::milliseconds Limit) {
        FUrl = Url;
        FWho = Url.Text();
        FInsecure = Insecure;
        // One bound for the lookup, TCP, TLS and the WebSocket handshake together: of 5000 ms with
        // 4000 spent on the lookup, 1000 remain for the rest.
        FTimer.expires_after(Limit);
        FTimer.async_wait([Self = Shared(), this](const TErrorCode& Error) {
            if (Error || FPhase != TPhase::Handshake) return;
            // The timer does not end the connection itself. It makes the step that is waiting
            // fail, and that step's handler finds FTimedOut and words the error as a timeout.
            FTimedOut = true;
            FResolver->cancel();
            Cut();
        });
        FResolver->async_resolve(Url.Host, std::to_string(Url.Port),
                                 [Self = Shared(), this](const TErrorCode& Error, tcp::resolver::results_type Found) {
                                     if (FPhase == TPhase::Ended) return;
                                     if (Error) {
                                         // The timer cancels the lookup, and without this test
                                         // that would pass for an unknown host.
                                         if (FTimedOut)
                                             ConnectFailed(SystemMessage(ETIMEDOUT));
                                         else
                                             Fail("cannot resolve '" + FUrl.Host + "': " + kHostNotFound);
                                         return;
                                     }
                                     // Tries the addresses found one after the other until one
                                     // connects.
                                     Lowest().async_connect(
                                         Found, [Self, this](const TErrorCode& Error, const tcp::endpoint&) {
                                             if (FPhase == TPhase::Ended) return;
                                             if (Error) return ConnectFailed(Why(Error));
                                             Lowest().socket().set_option(tcp::no_delay(true));
                                             TlsHandshake();
                                         });
                                 });
    }

private:
    std::shared_ptr<TConnection> Shared() { return std::static_pointer_cast<TConnection>(shared_from_this()); }
    beast::tcp_stream& Lowest() { return FWs.next_layer().Tcp(); }

    // May run more than once, and before a socket was ever opened; the errors that this gives mean
    // nothing and are ignored.
    void Cut() override {
        TErrorCode Ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_both, Ignored);
        Lowest().socket().close(Ignored);
        Lowest().cancel();
    }

    // Unlike Report this adds no prefix, because its callers name the host or the URL themselves.
    void Fail(const std::string& Text) {
        if (FOwner) FOwner->Error(*this, Text);
        End(WebSocketClose::Abnormal, {});
    }
    void ConnectFailed(const std::string& Why) { Fail("cannot connect to " + FWho + ": " + Why); }
    // Once the timer has cut the socket, Error is only a consequence of that, so the timeout is
    // told instead.
    std::string Why(const TErrorCode& Error) const { return FTimedOut ? SystemMessage(ETIMEDOUT) : ErrorText(Error); }

    // The options of the open WebSocket stream.
    void SetUp() {
        // The WebSocket stream keeps its own timers from here on; the deadline that Accept set on
        // the TCP stream would otherwise cut an open connection.
        Lowest().expires_never();
        websocket::stream_base::timeout Timeout{};
        Timeout.handshake_timeout = FSettings.HandshakeTime;
        // An IdleTime of 0 means no limit and no pings. With 30000 ms, Beast pings a silent peer
        // and ends the read with a timeout if nothing comes back in that time.
        Timeout.idle_timeout =
            FSettings.IdleTime.count() > 0 ? TClock::duration(FSettings.IdleTime) : websocket::stream_base::none();
        Timeout.keep_alive_pings = FSettings.IdleTime.count() > 0;
        FWs.set_option(Timeout);
        // A longer message fails the read with message_too_big, so a peer cannot make the read
        // buffer grow beyond this.
        FWs.read_message_max(FSettings.Limits.MaxMessage);
        // Marks outgoing messages as binary; Beast sends text unless told otherwise.
        FWs.binary(true);
    }

    // After the handshake, the handshake's bound serves the close.
    void ForClosing() {
        websocket::stream_base::timeout Timeout{};
        // The whole set of options is replaced below, so it is read back first to keep the idle
        // limit and the pings of SetUp.
        FWs.get_option(Timeout);
        Timeout.handshake_timeout = FSettings.CloseTime;
        FWs.set_option(Timeout);
    }

    // Reads the opening request into FRaw, all of it kept: Beast is given
    // every byte received, the request and any frame sent right after it.
    void ReadRequest() {
        // The parser's limits end any request long before this; a buffer
        // asked for more than its most would throw out of the loop.
        const std::size_t Room = std::min<std::size_t>(4096, FRaw.max_size() - FRaw.size());
        if (Room == 0) return Refuse(WebSocketRequest::Unreadable("request too large"), nullptr);
        // Reads from the layer under the WebSocket stream: TLS is decrypted, but nothing is taken
        // for a WebSocket frame yet.
        FWs.next_layer().async_read_some(
            FRaw.prepare(Room), [Self = Shared(), this](const TErrorCode& Error, std::size_t Count) {
                if (FPhase == TPhase::Ended) return;
                // Committed before the error is looked at, since the size of FRaw then tells
                // whether the client had said anything.
                FRaw.commit(Count);
                if (Error) {
                    // A connection closed before it said anything is no error.
                    if (FRaw.size() > 0 || (Error != asio::error::eof && Error != ssl::error::stream_truncated))
                        Report("no whole opening request: " + ErrorText(Error));
                    End(WebSocketClose::Abnormal, {});
                    return;
                }
                const std::string_view All(static_cast<const char*>(FRaw.data().data()), FRaw.size());
                std::string ParseError;
                // Feed is given everything received so far each time: below 0 is a bad request, 0
                // one that is not complete, above 0 a whole one.
                const int Whole = FReader.Feed(All, ParseError);
                if (Whole < 0) return Refuse(WebSocketRequest::Unreadable(ParseError), nullptr);
                if (Whole == 0) return ReadRequest();
                // Judged before Beast sees the request, so that a refusal gets this program's own
                // answer. Status 0 lets it pass; another value is the HTTP status to answer with.
                const WebSocketRequest::TVerdict Verdict = WebSocketRequest::Judge(FReader.Request(), FSettings.Path);
                if (Verdict.Status != 0) return Refuse(Verdict, &FReader.Request());
                SetUp();
                FWs.async_accept(FRaw.data(), [Self, this](const TErrorCode& Error) {
                    if (FPhase == TPhase::Ended) return;
                    if (Error) {
                        Report("bad opening handshake: " + ErrorText(Error));
                        End(WebSocketClose::Abnormal, {});
                        return;
                    }
                    // The request is done with, and its room is not kept for the life of the
                    // connection.
                    FRaw = {};
                    // The order matters: the bound for closing must be set before Opened, whose
                    // callback may begin a close, and the first message must not come before the
                    // owner has heard of the connection.
                    ForClosing();
                    Opened();
                    Read();
                });
            });
    }

    // Answers a refused request, then closes after reading what the client
    // still sends (for a short while), so that the answer is not lost to a
    // reset.
    void Refuse(const WebSocketRequest::TVerdict& Verdict, const WebSocketRequest::TRequest* Request) {
        // Request is null when the request could not be read; the answer is then made without it.
        Report(Verdict.Error + " (answered " + std::to_string(Verdict.Status) + ")");
        // Shared with the handler, because async_write only refers to the response, which must
        // live until its last byte is out.
        auto Response = std::make_shared<WebSocketRequest::TResponse>(WebSocketRequest::Answer(Verdict, Request));
        http::async_write(FWs.next_layer(), *Response,
                          [Self = Shared(), this, Response](const TErrorCode& Error, std::size_t) {
                              if (FPhase == TPhase::Ended) return;
                              if (Error) return End(WebSocketClose::Abnormal, {});
                              TErrorCode Ignored;
                              // Closes the sending half only, so the client sees where the answer
                              // ends while its own bytes can still be read.
                              Lowest().socket().shutdown(tcp::socket::shutdown_send, Ignored);
                              // One second for all of Drain's reads together: the deadline is not
                              // renewed there.
                              Lowest().expires_after(std::chrono::seconds(1));
                              Drain();
                          });
    }

    void Drain() {
        // The bytes are thrown away, so they are read from TCP directly, without decrypting. The
        // loop ends with an error, be it the client's close or the deadline.
        FRaw.clear();
        Lowest().async_read_some(FRaw.prepare(4096), [Self = Shared(), this](const TErrorCode& Error, std::size_t) {
            if (FPhase == TPhase::Ended) return;
            if (Error) return End(WebSocketClose::Abnormal, {});
            Drain();
        });
    }

    void TlsHandshake() {
        if (FWs.next_layer().Secure()) {
            SSL* Ssl = FWs.next_layer().Tls().native_handle();
            // Large enough for an address of either family. Only whether the text parses counts;
            // the bytes are not used.
            in6_addr Numeric;
            const bool IsAddress = ::inet_pton(AF_INET, FUrl.Host.c_str(), &Numeric) == 1 ||
                                   ::inet_pton(AF_INET6, FUrl.Host.c_str(), &Numeric) == 1;
            // The name for the server to choose its certificate by (SNI),
            // which is never an address; and the name or address that the
            // certificate must be for.
            if (!IsAddress) SSL_set_tlsext_host_name(Ssl, FUrl.Host.c_str());
            if (!FInsecure) {
                // verify_peer checks the certificate's chain and dates. Without the name or
                // address set below, a valid certificate for some other host would pass as well.
                FWs.next_layer().Tls().set_verify_mode(ssl::verify_peer);
                X509_VERIFY_PARAM* Param = SSL_get0_param(Ssl);
                if (IsAddress)
                    X509_VERIFY_PARAM_set1_ip_asc(Param, FUrl.Host.c_str());
                else
                    X509_VERIFY_PARAM_set1_host(Param, FUrl.Host.c_str(), FUrl.Host.size());
            } else {
                FWs.next_layer().Tls().set_verify_mode(ssl::verify_none);
            }
            FWs.next_layer().Tls().async_handshake(
                ssl::stream_base::client, [Self = Shared(), this, Ssl](const TErrorCode& Error) {
                    if (FPhase == TPhase::Ended) return;
                    if (!Error) return Handshake();
                    // Separates a refused certificate from the other ways a TLS handshake fails.
                    // After a timeout the verification says nothing about the cause, so FTimedOut
                    // is tested too.
                    const long Verified = SSL_get_verify_result(Ssl);
                    if (!FInsecure && !FTimedOut && Verified != X509_V_OK)
                        return ConnectFailed(
                            "TLS certificate refused: " + std::string(X509_verify_cert_error_string(Verified)) +
                            " (a certificate problem: the insecure option skips this check)");
                    ConnectFailed("TLS handshake failed: " + Why(Error));
                });
        } else {
            Handshake();
        }
    }

    void Handshake() {
        SetUp();
        // The URL's host is kept without brackets, but the Host field needs them for IPv6: ::1
        // with port 9000 is sent as "[::1]:9000".
        const std::string Host = FUrl.Host.find(':') != std::string::npos ? "[" + FUrl.Host + "]" : FUrl.Host;
        FWs.async_handshake(
            FResponse, Host + ":" + std::to_string(FUrl.Port), FUrl.Path,
            [Self = Shared(), this](const TErrorCode& Error) {
                if (FPhase == TPhase::Ended) return;
                // The server answered with HTTP but did not upgrade; FResponse then holds its
                // status, such as 404.
                if (Error == websocket::error::upgrade_declined)
                    return ConnectFailed("the server refused the WebSocket handshake: HTTP " +
                                         std::to_string(FResponse.result_int()) + " " +
                                         std::string(FResponse.reason()));
                if (Error)
                    return ConnectFailed(FTimedOut ? SystemMessage(ETIMEDOUT)
                                                   : "bad answer to the WebSocket handshake: " + ErrorText(Error));
                FResponse = {};
                // The timer's handler uses the resolver too, but it returns before that once the
                // phase is no longer Handshake, which Opened sees to in this same handler.
                FResolver.reset();
                ForClosing();
                Opened();
                Read();
            });
    }

    // --- Both sides, once open --------------------------------------------

    void Read() {
        // Each completion starts the next read, so there is one at a time. Beast handles pings and
        // close frames only while a read or a close is running, so a connection without either
        // would not notice that its peer has left.
        FWs.async_read(FBuffer, [Self = Shared(), this](const TErrorCode& Error, std::size_t) {
            if (FPhase == TPhase::Ended) return;
            if (Error) return ReadFailed(Error, FWs.reason());
            if (FWs.got_text()) {
                FBuffer.clear();
                Report("a text message, which is not taken (closed with 1003)");
                // The close reads what follows until the peer's close frame.
                return BeginClose(WebSocketClose::UnsupportedData, "binary messages only");
            }
            // A flat_buffer holds the message in one piece, as the span needs.
            const auto Data = FBuffer.cdata();
            if (FOwner) FOwner->Message(*this, {static_cast<const std::uint8_t*>(Data.data()), Data.size()});
            // async_read appends to the buffer: without this the next message would arrive joined
            // to the old one.
            FBuffer.clear();
            // A large message's room is not kept.
            if (FBuffer.capacity() > 65536) FBuffer.shrink_to_fit();
            // The owner's callback may have ended the connection. If it only began a close,
            // reading goes on until the peer's close frame comes.
            if (FPhase == TPhase::Open || FPhase == TPhase::Closing) Read();
        });
    }

    void StartWrite() override {
        // Called for each message queued and again after each write. Only one call gets through
        // while a write is pending, which keeps the messages in order.
        if (FWriting || FQueue.Empty() || FPhase == TPhase::Ended) return;
        FWriting = true;
        // The handler holds this copy, so the bytes live on if End empties the queue while the
        // write is pending.
        const TMessage Message = FQueue.Front();
        FWs.async_write(asio::buffer(*Message), [Self = Shared(), this, Message](const TErrorCode& Error, std::size_t) {
            FWriting = false;
            if (FPhase == TPhase::Ended) return;
            if (Error) {
                // The read sees the same end and reports it.
                if (Error != asio::error::operation_aborted) Cut();
                return;
            }
            FQueue.Pop();
            // Everything queued goes out before the close frame: with 3 messages queued when the
            // close begins, the third write's completion calls StartClose.
            if (!FQueue.Empty())
                StartWrite();
            else if (FPhase == TPhase::Closing)
                StartClose();
        });
    }

    void StartClose() override {
        // Two ways lead here, BeginClose when nothing is being written and the completion of the
        // last write; FCloseStarted lets only one of them send the frame.
        if (FCloseStarted || FWriting || !FQueue.Empty()) return;
        FCloseStarted = true;
        // The result is not looked at: whether or not the peer answered, the connection ends with
        // the code asked for. If the read noticed the end first, this End does nothing.
        FWs.async_close(websocket::close_reason(static_cast<websocket::close_code>(FCloseCode), FCloseReason),
                        [Self = Shared(), this](const TErrorCode&) { End(FCloseCode, FCloseReason); });
    }

    // Beast fills in reason() from the close frame it receives; until then the code is none.
    bool CloseFrameCame() const override { return FWs.reason().code != websocket::close_code::none; }

    TStream FWs;
    // Made for a client's connection only, and dropped once that is open.
    std::optional<tcp::resolver> FResolver;
    beast::flat_buffer FBuffer;
    // Bounded by the largest header and body together, which is what makes Room in ReadRequest
    // fall to 0.
    beast::flat_buffer FRaw{WebSocketRequest::kHeaderLimit + WebSocketRequest::kBodyLimit};
    WebSocketRequest::TReader FReader;
    websocket::response_type FResponse;
    TWebSocketUrl FUrl;
    bool FInsecure = false;
    bool FTimedOut = false;
    bool FCloseStarted = false;
};

// The TLS context of a server: the certificate chain and key, checked
// against each other, with the words of TWebSocketServer's constructor.
void LoadServerFiles(ssl::context& Context, const std::string& CertFile, const std::string& KeyFile) {
    // Asked before OpenSSL opens the files, so that a missing or unreadable one is told in the
    // system's words and OpenSSL's message is left for bad contents.
    const auto Unreadable = [](const std::string& What, const std::string& File) {
        if (::access(File.c_str(), R_OK) != 0)
            throw std::runtime_error("cannot use the TLS " + What + " '" + File + "': " + SystemMessage(errno));
    };
    Unreadable("certificate", CertFile);
    Unreadable("key", KeyFile);
    TErrorCode Error;
    // The key first: the certificate that follows drops a key that does not
    // match it, which the check below then tells.
    Context.use_private_key_file(KeyFile, ssl::context::pem, Error);
    if (Error) throw std::runtime_error("cannot use the TLS key '" + KeyFile + "': " + Error.message());
    Context.use_certificate_chain_file(CertFile, Error);
    if (Error) throw std::runtime_error("cannot use the TLS certificate '" + CertFile + "': " + Error.message());
    if (SSL_CTX_check_private_key(Context.native_handle()) != 1)
        throw std::runtime_error("the TLS key '" + KeyFile + "' does not match the certificate '" + CertFile + "'");
}

// For servers and clients alike; leaves TLS 1.2 and later.
constexpr auto kTlsOptions = ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1;

}  // namespace

// --- Server ---------------------------------------------------------------

struct TWebSocketServer::TImpl final : TOwner, std::enable_shared_from_this<TImpl> {
    asio::io_context& Io;
    TWebSocketServerOptions Options;
    TSettings Settings;
    std::optional<ssl::context> Tls;
    // Accept finds its acceptor by index, so positions must not change while accepts are pending.
    std::vector<tcp::acceptor> Acceptors;
    std::uint16_t Port = 0;
    // Holds each connection from its accept to its end, those still in the handshake included.
    std::map<TClientId, std::shared_ptr<TConnectionBase>> Connections;
    // Counts only connections whose handshake succeeded: two open clients and one in its handshake
    // make 2, while Connections has 3 entries.
    std::size_t OpenCount = 0;
    // Starts at 1, as OnError is given 0 for an error that belongs to no client.
    TClientId Next = 1;
    bool Shut = false;
    asio::steady_timer Retry;

    std::function<void(TClientId, const std::string&)> OnOpen;
    std::function<void(TClientId, std::span<const std::uint8_t>)> OnMessage;
    std::function<void(TClientId, const std::string&)> OnError;
    std::function<void(TClientId, std::uint16_t, const std::string&)> OnClose;

    TImpl(asio::io_context& I, TWebSocketServerOptions O) : Io(I), Options(std::move(O)), Retry(I) {
        Settings.Limits = Options.Limits;
        Settings.HandshakeTime = Options.HandshakeTime;
        Settings.IdleTime = Options.IdleTime;
        Settings.CloseTime = Options.CloseTime;
        Settings.Path = Options.Path;
    }

    void Listen() {
        // The two differ when just one file was named. Both empty means plain ws, both given means
        // wss.
        if (Options.CertFile.empty() != Options.KeyFile.empty())
            throw std::runtime_error(std::string("wss needs both a TLS certificate and its key; only the ") +
                                     (Options.CertFile.empty() ? "key" : "certificate") + " was given");
        if (!Options.CertFile.empty()) {
            Tls.emplace(ssl::context::tls_server);
            Tls->set_options(kTlsOptions);
            LoadServerFiles(*Tls, Options.CertFile, Options.KeyFile);
        }
        std::optional<TInterface> Interface;
        if (!Options.Interface.empty()) Interface = FindInterface(Options.Interface);
        // IPv4 first, then IPv6: AF_INET gives {true, false}, AF_INET6 {false, true} and AF_UNSPEC
        // {true, true}.
        const bool Want[2] = {Options.Family != AF_INET6, Options.Family != AF_INET};
        const TDualStack Listeners =
            BindDualStack(TTransport::Tcp, Want, Options.Family, Options.Port, Interface ? &*Interface : nullptr);
        Port = Listeners.Port;
        for (const int Fd : Listeners.Fds) {
            if (Fd < 0) continue;
            // An acceptor must be told the family of a descriptor it takes over, which is read
            // here from the bound address. From then on it owns the descriptor and closes it.
            sockaddr_storage Local{};
            socklen_t Length = sizeof Local;
            ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Local), &Length);
            Acceptors.emplace_back(Io, Local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), Fd);
        }
        // Only when the vector is complete, since adding an acceptor may move the ones before it.
        for (std::size_t I = 0; I < Acceptors.size(); ++I) Accept(I);
    }

    void Accept(std::size_t I) {
        // Self keeps this object alive while the accept is pending, even when the server that made
        // it is gone.
        Acceptors[I].async_accept([Self = shared_from_this(), this, I](const TErrorCode& Error, tcp::socket Socket) {
            if (Shut || Error == asio::error::operation_aborted) return;
            if (Error) {
                // Out of descriptors, most likely: told, and tried again soon.
                if (OnError) OnError(0, "cannot accept a connection: " + ErrorText(Error));
                Retry.expires_after(std::chrono::milliseconds(100));
                Retry.async_wait([Self, this, I](const TErrorCode& E) {
                    if (!E && !Shut) Accept(I);
                });
                return;
            }
            // The client may have left already. Both calls take an error argument rather than
            // throw out of the loop, and the handshake will find the connection gone.
            TErrorCode Ignored;
            Socket.set_option(tcp::no_delay(true), Ignored);
            const tcp::endpoint Remote = Socket.remote_endpoint(Ignored);
            const TClientId Id = Next++;
            const auto C =
                std::make_shared<TConnection>(Io, *this, Settings, Id, std::move(Socket), Tls ? &*Tls : nullptr);
            // Entered before its handshake starts, so that Ended has an entry to erase however
            // early it comes.
            Connections[Id] = C;
            C->Accept(PeerText(Remote));
            // Goes on accepting without waiting for the handshake of the client just taken.
            Accept(I);
        });
    }

    void Shutdown() {
        Shut = true;
        TErrorCode Ignored;
        Retry.cancel();
        for (tcp::acceptor& A : Acceptors) A.close(Ignored);
        // Moved out first, so that nothing called from the loop can change the map it walks
        // through.
        const auto All = std::move(Connections);
        for (const auto& [Id, Connection] : All) Connection->Abandon();
        // Frees what the callbacks hold now, as this object may live on until the last pending
        // handler has run.
        OnOpen = nullptr;
        OnMessage = nullptr;
        OnError = nullptr;
        OnClose = nullptr;
    }

    // The map owns the connection: the pointer is for use at once and not to be kept.
    TConnectionBase* Find(TClientId Id) const {
        const auto It = Connections.find(Id);
        return It == Connections.end() ? nullptr : It->second.get();
    }

    void Opened(TConnectionBase& C) override {
        ++OpenCount;
        if (OnOpen) OnOpen(C.Id(), C.Who());
    }
    void Message(TConnectionBase& C, std::span<const std::uint8_t> Bytes) override {
        if (OnMessage) OnMessage(C.Id(), Bytes);
    }
    void Error(TConnectionBase& C, const std::string& Text) override {
        if (OnError) OnError(C.Id(), Text);
    }
    void Ended(TConnectionBase& C, bool WasOpen, std::uint16_t Code, const std::string& Reason) override {
        // Holds this object until the call is over, as the callback may let go of the last other
        // pointer to it.
        const auto Keep = shared_from_this();
        if (WasOpen) {
            // Counted down before the callback, so ClientCount no longer includes the client
            // there. Its entry goes after the callback, which can thus still ask for
            // Dropped(Client).
            --OpenCount;
            if (OnClose) OnClose(C.Id(), Code, Reason);
        }
        Connections.erase(C.Id());
    }
};

TWebSocketServer::TWebSocketServer(TLoop& Loop, TWebSocketServerOptions Options)
    : FImpl(std::make_shared<TImpl>(TLoopAccess::Context(Loop), std::move(Options))) {
    // Not done in TImpl's constructor, because Accept uses shared_from_this, which works only once
    // a shared_ptr owns the object.
    FImpl->Listen();
}

TWebSocketServer::~TWebSocketServer() { FImpl->Shutdown(); }

// As long as a callback is not set, its events are passed over.
void TWebSocketServer::OnOpen(std::function<void(TClientId, const std::string&)> Callback) {
    FImpl->OnOpen = std::move(Callback);
}
void TWebSocketServer::OnMessage(std::function<void(TClientId, std::span<const std::uint8_t>)> Callback) {
    FImpl->OnMessage = std::move(Callback);
}
void TWebSocketServer::OnError(std::function<void(TClientId, const std::string&)> Callback) {
    FImpl->OnError = std::move(Callback);
}
void TWebSocketServer::OnClose(std::function<void(TClientId, std::uint16_t, const std::string&)> Callback) {
    FImpl->OnClose = std::move(Callback);
}

bool TWebSocketServer::Send(TClientId Client, std::span<const std::uint8_t> Bytes) {
    TConnectionBase* C = FImpl->Find(Client);
    // The bytes are copied, so the caller may reuse its own at once. False for an unknown client,
    // one that is not open, or a full queue.
    return C && C->Send(std::make_shared<const std::vector<std::uint8_t>>(Bytes.begin(), Bytes.end()));
}

std::size_t TWebSocketServer::SendAll(std::span<const std::uint8_t> Bytes) {
    // One copy serves all the queues: 1000 bytes to 50 clients are held once, though QueuedBytes
    // counts them for each client.
    const TMessage Message = std::make_shared<const std::vector<std::uint8_t>>(Bytes.begin(), Bytes.end());
    std::size_t Took = 0;
    // A send may end a connection (its socket found closed) and so change
    // the map: the clients are taken first.
    std::vector<std::shared_ptr<TConnectionBase>> Clients;
    for (const auto& [Id, Connection] : FImpl->Connections)
        if (Connection->Phase() == TConnectionBase::TPhase::Open) Clients.push_back(Connection);
    // Each true adds 1, so the result is the number of clients whose queue took the message.
    for (const auto& C : Clients) Took += C->Send(Message);
    return Took;
}

void TWebSocketServer::Close(TClientId Client, std::uint16_t Code, const std::string& Reason) {
    if (TConnectionBase* C = FImpl->Find(Client)) C->BeginClose(Code, Reason);
}

// Only begins the closes; they finish later on the loop. Connections still in their handshake are
// left as they are, because BeginClose acts on open ones only.
void TWebSocketServer::CloseAll(std::uint16_t Code, const std::string& Reason) {
    std::vector<std::shared_ptr<TConnectionBase>> Clients;
    for (const auto& [Id, Connection] : FImpl->Connections) Clients.push_back(Connection);
    for (const auto& C : Clients) C->BeginClose(Code, Reason);
}

// Includes clients that are closing, to which Send no longer takes anything.
std::size_t TWebSocketServer::ClientCount() const { return FImpl->OpenCount; }
std::uint16_t TWebSocketServer::Port() const { return FImpl->Port; }
bool TWebSocketServer::Secure() const { return FImpl->Tls.has_value(); }
std::uint64_t TWebSocketServer::Dropped() const {
    std::uint64_t Total = FImpl->Dropped;
    return Total;
}
std::uint64_t TWebSocketServer::Dropped(TClientId Client) const {
    const TConnectionBase* C = FImpl->Find(Client);
    // The count lives in the client's queue, so it is 0 again once the client is forgotten; the
    // total above keeps it.
    return C ? C->Queue().Dropped() : 0;
}
// A message counts in full until its write is done, so the figure falls by whole messages.
std::size_t TWebSocketServer::QueuedBytes(TClientId Client) const {
    const TConnectionBase* C = FImpl->Find(Client);
    return C ? C->Queue().Bytes() : 0;
}
std::size_t TWebSocketServer::QueuedMessages(TClientId Client) const {
    const TConnectionBase* C = FImpl->Find(Client);
    return C ? C->Queue().Messages() : 0;
}

// --- Client ---------------------------------------------------------------

struct TWebSocketClient::TImpl final : TOwner, std::enable_shared_from_this<TImpl> {
    asio::io_context& Io;
    TWebSocketClientOptions Options;
    std::optional<ssl::context> Tls;
    // Null when there is no connection; Connect refuses while it is set.
    std::shared_ptr<TConnectionBase> Connection;

    std::function<void()> OnOpen;
    std::function<void(std::span<const std::uint8_t>)> OnMessage;
    std::function<void(const std::string&)> OnError;
    std::function<void(std::uint16_t, const std::string&)> OnClose;

    TImpl(asio::io_context& I, TWebSocketClientOptions O) : Io(I), Options(std::move(O)) {}

    // Made for the first wss URL and kept for later ones, so a client that only uses ws never
    // loads the certificate authorities.
    ssl::context& TlsContext() {
        if (!Tls) {
            Tls.emplace(ssl::context::tls_client);
            Tls->set_options(kTlsOptions);
            // The system's certificate authorities (ca-certificates).
            Tls->set_default_verify_paths();
        }
        return *Tls;
    }

    void Opened(TConnectionBase&) override {
        if (OnOpen) OnOpen();
    }
    void Message(TConnectionBase&, std::span<const std::uint8_t> Bytes) override {
        if (OnMessage) OnMessage(Bytes);
    }
    void Error(TConnectionBase&, const std::string& Text) override {
        if (OnError) OnError(Text);
    }
    void Ended(TConnectionBase& C, bool WasOpen, std::uint16_t Code, const std::string& Reason) override {
        const auto Keep = shared_from_this();
        // Reason may refer to a string inside the connection, which must therefore outlive the
        // reset below until OnClose has returned.
        const auto KeepConnection = Connection;
        // Forgotten before OnClose is called, so that the callback may call Connect again.
        if (Connection.get() == &C) Connection.reset();
        if (WasOpen && OnClose) OnClose(Code, Reason);
    }
};

TWebSocketClient::TWebSocketClient(TLoop& Loop, TWebSocketClientOptions Options)
    : FImpl(std::make_shared<TImpl>(TLoopAccess::Context(Loop), std::move(Options))) {}

TWebSocketClient::~TWebSocketClient() {
    // Abandon lets go of the owner first, so no callback comes out of the destructor.
    if (FImpl->Connection) FImpl->Connection->Abandon();
    FImpl->Connection.reset();
}

void TWebSocketClient::OnOpen(std::function<void()> Callback) { FImpl->OnOpen = std::move(Callback); }
void TWebSocketClient::OnMessage(std::function<void(std::span<const std::uint8_t>)> Callback) {
    FImpl->OnMessage = std::move(Callback);
}
void TWebSocketClient::OnError(std::function<void(const std::string&)> Callback) {
    FImpl->OnError = std::move(Callback);
}
void TWebSocketClient::OnClose(std::function<void(std::uint16_t, const std::string&)> Callback) {
    FImpl->OnClose = std::move(Callback);
}

void TWebSocketClient::Connect(const std::string& Text) {
    // Parsed before anything is changed: a bad URL throws and leaves the client as it was.
    const TWebSocketUrl Url = ParseWebSocketUrl(Text);
    if (FImpl->Connection) throw std::logic_error("the WebSocket client is connecting or connected already");
    TImpl& I = *FImpl;
    TSettings Settings;
    Settings.Limits = I.Options.Limits;
    Settings.HandshakeTime = I.Options.ConnectTime;
    Settings.IdleTime = I.Options.IdleTime;
    Settings.CloseTime = I.Options.CloseTime;
    Settings.Path = Url.Path;
    const auto C = std::make_shared<TConnection>(I.Io, I, Settings, Url.Secure ? &I.TlsContext() : nullptr);
    // Set before the connection starts, so that Ended finds the pointer it has to clear.
    I.Connection = C;
    C->Connect(Url, I.Options.Insecure, I.Options.ConnectTime);
}

bool TWebSocketClient::Send(std::span<const std::uint8_t> Bytes) {
    return FImpl->Connection &&
           FImpl->Connection->Send(std::make_shared<const std::vector<std::uint8_t>>(Bytes.begin(), Bytes.end()));
}

void TWebSocketClient::Close(std::uint16_t Code, const std::string& Reason) {
    // A copy of the pointer, which keeps the connection alive when the client's own is reset
    // below.
    const std::shared_ptr<TConnectionBase> C = FImpl->Connection;
    if (!C) return;
    if (C->Phase() == TConnectionBase::TPhase::Handshake) {
        // A connection not made yet is given up quietly.
        C->Abandon();
        FImpl->Connection.reset();
        return;
    }
    C->BeginClose(Code, Reason);
}

// False as soon as a close begins, although Connect is still refused until the connection has
// ended.
bool TWebSocketClient::Open() const {
    return FImpl->Connection && FImpl->Connection->Phase() == TConnectionBase::TPhase::Open;
}
// Adds up over all connections of this client; the two figures below are of the present one, and 0
// without it.
std::uint64_t TWebSocketClient::Dropped() const { return FImpl->Dropped; }
std::size_t TWebSocketClient::QueuedBytes() const { return FImpl->Connection ? FImpl->Connection->Queue().Bytes() : 0; }
std::size_t TWebSocketClient::QueuedMessages() const {
    return FImpl->Connection ? FImpl->Connection->Queue().Messages() : 0;
}

}  // namespace OSCNet
