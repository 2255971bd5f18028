// The WebSocket server and client of the socket layer: against each other,
// against a client that breaks the protocol byte by byte (RawWebSocket.h),
// against a client that never reads, over TLS with a certificate made here,
// and against Node.js's ws package. Loopback only.
#include "WebSocket.h"

#include "RawWebSocket.h"
#include "TestNames.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace OSCNet;
using TBytes = std::vector<std::uint8_t>;
using TClientId = TWebSocketServer::TClientId;

// Message K of Length bytes, byte I being (K * 7 + I) & 0xff, as
// tests/interop/js/ws_peer.js makes them.
TBytes Pattern(std::size_t Length, std::size_t K) {
    // Message K = 1 of length 3 is 7, 8, 9. The values wrap after 255, so long messages repeat
    // every 256 bytes, and a length of 0 gives an empty message. The factor 7 gives neighbouring
    // messages different first bytes, so two swapped messages of equal length would still be told
    // apart.
    TBytes Bytes(Length);
    for (std::size_t I = 0; I < Length; ++I) Bytes[I] = static_cast<std::uint8_t>((K * 7 + I) & 0xff);
    return Bytes;
}
// Every byte value, each size where a frame's length field changes, 1 MiB.
const std::size_t kLengths[] = {0, 1, 256, 125, 126, 127, 65535, 65536, 70000, 1u << 20};

// Highest byte first, so 258 becomes 00 00 01 02. The number serves as a sequence mark: a lost,
// repeated or reordered message shows when the log is compared with Numbered(N) again.
TBytes Numbered(std::uint32_t N) {
    return {static_cast<std::uint8_t>(N >> 24), static_cast<std::uint8_t>(N >> 16), static_cast<std::uint8_t>(N >> 8),
            static_cast<std::uint8_t>(N)};
}
// The inverse of Numbered. Bytes after the fourth are ignored, so padded messages can be read too,
// and empty text gives 0. The cast keeps a char above 0x7f from being sign-extended over the
// higher bytes.
std::uint32_t NumberOf(const std::string& Bytes) {
    std::uint32_t N = 0;
    for (std::size_t I = 0; I < 4 && I < Bytes.size(); ++I) N = N << 8 | static_cast<std::uint8_t>(Bytes[I]);
    return N;
}

// The last line gets its newline too, so an empty list gives empty text. Comparing the result with
// one expected line plus "\n" therefore also proves that there was exactly one error.
std::string Joined(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& L : Lines) Text += L + "\n";
    return Text;
}

// How one connection ended. Both logs use it, but the client log leaves Dropped at 0.
struct TClosed {
    std::uint16_t Code = 0;
    std::string Reason;
    std::uint64_t Dropped = 0;
};

// What a server told.
struct TServerLog {
    // Ids in the order the connections opened; the tests take index 0 as the first connection and
    // index 1 as the second.
    std::vector<TClientId> Opened;
    std::map<TClientId, std::string> Peers;
    std::map<TClientId, std::vector<TBytes>> Messages;
    // Looking up an id with [] creates an empty entry. A check that the whole map is empty
    // therefore means something only as long as no id has been looked up before it.
    std::map<TClientId, std::vector<std::string>> Errors;
    std::map<TClientId, TClosed> Closed;
    // Read anew at each message, so it may be set before or after Attach.
    bool Echo = false;

    // The handlers keep the address of this log and of the server, so neither may move while the
    // loop can still call them.
    void Attach(TWebSocketServer& Server) {
        Server.OnOpen([this](TClientId Id, const std::string& Peer) {
            Opened.push_back(Id);
            Peers[Id] = Peer;
        });
        Server.OnMessage([this, &Server](TClientId Id, std::span<const std::uint8_t> Bytes) {
            // A span owns nothing, so the bytes are copied into the log to be compared after the
            // handler has returned.
            Messages[Id].emplace_back(Bytes.begin(), Bytes.end());
            // The result of Send is not looked at here: an echo that is refused shows up as a
            // message missing from the client's log.
            if (Echo) Server.Send(Id, Bytes);
        });
        Server.OnError([this](TClientId Id, const std::string& Text) { Errors[Id].push_back(Text); });
        Server.OnClose([this, &Server](TClientId Id, std::uint16_t Code, const std::string& Reason) {
            // The drop count is asked for inside the handler, so the log holds the count as it
            // stands when the close is told. The slow client test adds it to the messages received
            // and must reach the number sent.
            Closed[Id] = {Code, Reason, Server.Dropped(Id)};
        });
    }
};

// What a client told.
struct TClientLog {
    bool Opened = false;
    std::vector<TBytes> Messages;
    std::vector<std::string> Errors;
    // Without a value until the close handler runs, so a test can tell a connection that had no
    // close from one that closed with some code.
    std::optional<TClosed> Closed;

    // As with the server log, the handlers hold this object's address. A test may empty the log in
    // place between two connections, but must not move it.
    void Attach(TWebSocketClient& Client) {
        Client.OnOpen([this] { Opened = true; });
        Client.OnMessage(
            [this](std::span<const std::uint8_t> Bytes) { Messages.emplace_back(Bytes.begin(), Bytes.end()); });
        Client.OnError([this](const std::string& Text) { Errors.push_back(Text); });
        Client.OnClose([this](std::uint16_t Code, const std::string& Reason) { Closed = TClosed{Code, Reason, 0}; });
    }
};

// The port is left at its default and each test asks Server.Port() for the one in use, so no fixed
// port number is needed. An empty Path goes with clients that ask for "/".
TWebSocketServerOptions Loopback(const std::string& Path = {}) {
    TWebSocketServerOptions Options;
    Options.Interface = "127.0.0.1";
    Options.Path = Path;
    return Options;
}

std::string Url(std::uint16_t Port, const std::string& Path = "/", const char* Host = "127.0.0.1",
                const char* Scheme = "ws") {
    return std::string(Scheme) + "://" + Host + ":" + std::to_string(Port) + Path;
}

// --- Server and client against each other ----------------------------------

class RoundTripTest : public ::testing::TestWithParam<const char*> {};

// Runs server and client in one loop, once for each address family. The same client object is used
// for two connections: the first is closed by the client after the echoes, the second by the
// server behind a large message.
TEST_P(RoundTripTest, EveryMessageComesBackWholeAndCloseCodesArrive) {
    TLoop Loop;
    // The wildcard of both families, on one port.
    TWebSocketServer Server(Loop, {});
    TServerLog Log;
    Log.Echo = true;
    Log.Attach(Server);
    TWebSocketClient Client(Loop);
    TClientLog Got;
    Got.Attach(Client);
    Client.Connect(Url(Server.Port(), "/", GetParam()));
    // The outcome arrives through the handlers while the loop runs. Waiting for an error as well
    // ends the wait at once on a failure, and the next line then prints its text.
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return Got.Opened || !Got.Errors.empty(); })) << "not open";
    ASSERT_TRUE(Got.Opened) << Joined(Got.Errors);
    // There is no further wait here: by the time the client is told that it is open, the server
    // must have reported its own side of the connection.
    ASSERT_EQ(Log.Opened.size(), 1u);
    EXPECT_EQ(Server.ClientCount(), 1u);
    const TClientId Id = Log.Opened[0];
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. The client's port differs from run to run, so just the host and the colon are
    // compared.
    EXPECT_EQ(Log.Peers[Id].rfind(std::string(GetParam()) + ":", 0), 0u) << Log.Peers[Id];

    std::vector<TBytes> Sent;
    // Ten messages of the listed lengths, then 2000 of four bytes, 2010 in all. Small ones right
    // behind a message of 1 MiB would show any overtaking.
    for (std::size_t K = 0; K < std::size(kLengths); ++K) Sent.push_back(Pattern(kLengths[K], K));
    for (std::uint32_t N = 0; N < 2000; ++N) Sent.push_back(Numbered(N));
    // All messages are handed over before the loop runs again, so the client must accept the whole
    // load at once; a refused Send ends the test here.
    for (const TBytes& M : Sent) ASSERT_TRUE(Client.Send(M));
    ASSERT_TRUE(Loop.RunFor(20s, [&] { return Got.Messages.size() >= Sent.size(); }));
    // Comparing the whole lists checks number, order and content in one step. The server's log is
    // checked apart from the echo, so a failure tells which direction went wrong.
    EXPECT_EQ(Log.Messages[Id], Sent) << "the server did not get the very bytes";
    EXPECT_EQ(Got.Messages, Sent) << "the echo did not come back as sent";
    EXPECT_EQ(Server.Dropped(), 0u);

    // A close the client begins: both see its code and reason.
    Client.Close(4000, "bye");
    // Open() turns false as soon as Close is called, before the other side has answered.
    EXPECT_FALSE(Client.Open());
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return Got.Closed && Log.Closed.count(Id); }));
    EXPECT_EQ(Got.Closed->Code, 4000);
    EXPECT_EQ(Got.Closed->Reason, "bye");
    EXPECT_EQ(Log.Closed[Id].Code, 4000);
    EXPECT_EQ(Log.Closed[Id].Reason, "bye");
    EXPECT_EQ(Server.ClientCount(), 0u);

    // A close the server begins, after its queued messages.
    Got = {};
    Got.Attach(Client);
    // The log was emptied in place, and the same client object now connects a second time, which
    // must work after a finished close.
    Client.Connect(Url(Server.Port(), "/", GetParam()));
    // Waits for the server's view of the connection, because it is the server that sends next and
    // needs the new id.
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return Log.Opened.size() == 2; }));
    const TClientId Second = Log.Opened[1];
    // The second connection must not get the first one's id, or its entries in the log would mix
    // with those of the closed one.
    EXPECT_NE(Second, Id);
    ASSERT_TRUE(Server.Send(Second, Pattern(1u << 20, 1)));
    // The close is asked for while the 1 MiB message may still be under way. The message must
    // arrive whole all the same, and the close after it.
    Server.Close(Second, WebSocketClose::GoingAway, "going");
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return Got.Closed && Log.Closed.count(Second); }));
    ASSERT_EQ(Got.Messages.size(), 1u);
    EXPECT_EQ(Got.Messages[0], Pattern(1u << 20, 1));
    EXPECT_EQ(Got.Closed->Code, WebSocketClose::GoingAway);
    EXPECT_EQ(Got.Closed->Reason, "going");
    EXPECT_EQ(Log.Closed[Second].Code, WebSocketClose::GoingAway);
    EXPECT_TRUE(Got.Errors.empty()) << Joined(Got.Errors);
    EXPECT_TRUE(Log.Errors.empty()) << Joined(Log.Errors[Id]) << Joined(Log.Errors[Second]);
}

INSTANTIATE_TEST_SUITE_P(Families, RoundTripTest, ::testing::Values("127.0.0.1", "[::1]"),
                         [](const auto& Info) { return Info.index == 0 ? "IPv4" : "IPv6"; });

// Sends 200 numbered messages to 32 clients and lets client 5 leave after the hundredth. The
// others must have all 200 in order, and any drop must be charged to the client that left.
TEST(ManyClientsTest, EachGetsEveryMessageAndOneLeavingDisturbsNone) {
    TLoop Loop;
    TWebSocketServer Server(Loop, Loopback());
    TServerLog Log;
    Log.Attach(Server);
    constexpr std::size_t kClients = 32;
    std::vector<std::unique_ptr<TWebSocketClient>> Clients;
    // Given its full size at the start, because the handlers keep the address of each element; a
    // vector that grew later would move the logs away from under them.
    std::vector<TClientLog> Logs(kClients);
    for (std::size_t I = 0; I < kClients; ++I) {
        Clients.push_back(std::make_unique<TWebSocketClient>(Loop));
        Logs[I].Attach(*Clients[I]);
        Clients[I]->Connect(Url(Server.Port()));
    }
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return Server.ClientCount() == kClients; }));
    for (std::uint32_t N = 0; N < 200; ++N) {
        // SendAll returns how many clients took the message: 32 for N = 0 to 99 and 31 from N =
        // 100 on. The step is exact because the wait inside the loop ends only when the server has
        // seen the close.
        EXPECT_EQ(Server.SendAll(Numbered(N)), N < 100 ? kClients : kClients - 1);
        // One client leaves halfway (what reaches it after its close began
        // is not given to it); the others go on.
        if (N == 99) {
            Clients[5]->Close();
            EXPECT_FALSE(Clients[5]->Open());
            // Without this wait the server could still count the leaving client when message 100
            // is sent, and the expected 31 would not hold.
            ASSERT_TRUE(Loop.RunFor(10s, [&] { return Log.Closed.size() == 1; }));
        }
    }
    // Client 5 is left out of the message count, since how many reached it before its close is not
    // fixed. Its own close is awaited instead.
    ASSERT_TRUE(Loop.RunFor(10s, [&] {
        for (std::size_t I = 0; I < kClients; ++I)
            if (I != 5 && Logs[I].Messages.size() < 200u) return false;
        return Logs[5].Closed.has_value();
    }));
    for (std::size_t I = 0; I < kClients; ++I) {
        // At most 100, because messages 0 to 99 were sent before it closed. Fewer are allowed.
        if (I == 5)
            ASSERT_LE(Logs[I].Messages.size(), 100u);
        else
            ASSERT_EQ(Logs[I].Messages.size(), 200u) << I;
        // The loop goes by what each client received, so client 5 is checked too: what it got must
        // be an unbroken run starting at 0.
        for (std::uint32_t N = 0; N < Logs[I].Messages.size(); ++N) ASSERT_EQ(Logs[I].Messages[N], Numbered(N)) << I;
        EXPECT_TRUE(Logs[I].Errors.empty()) << Joined(Logs[I].Errors);
    }
    EXPECT_EQ(Server.ClientCount(), kClients - 1);
    // Only what was still queued for the one that left.
    ASSERT_EQ(Log.Closed.size(), 1u);
    // The server's total equals the count of the one closed client, so none of the remaining
    // clients lost a message.
    EXPECT_EQ(Server.Dropped(), Log.Closed.begin()->second.Dropped);
}

// Each failure to connect must give exactly one error line with the full URL or host in it, and
// neither an open nor a close.
TEST(ClientErrorTest, EachFailureIsWordedAndNoCloseFollows) {
    TLoop Loop;
    TWebSocketServer Served(Loop, Loopback("/osc"));
    std::uint16_t Closed;
    {
        // This server lives just long enough to get a port. When the block ends it is gone and
        // nothing listens there, so a connection to that port is refused.
        TWebSocketServer Gone(Loop, Loopback());
        Closed = Gone.Port();
    }
    const std::string LongLabel(64, 'a');  // over DNS's 63: refused before any query is sent
    const struct {
        std::string Url;
        std::string Error;
    } Cases[] = {
        {Url(Closed), "cannot connect to " + Url(Closed) + ": Connection refused."},
        {"ws://" + LongLabel + ".invalid/", "cannot resolve '" + LongLabel + ".invalid': Host not found."},
        {Url(Served.Port(), "/other"), "cannot connect to " + Url(Served.Port(), "/other") +
                                           ": the server refused the WebSocket handshake: HTTP 404 Not Found"},
    };
    for (const auto& C : Cases) {
        // A new client and log for each case, so an error from one case cannot be taken for that
        // of the next.
        TWebSocketClient Client(Loop);
        TClientLog Got;
        Got.Attach(Client);
        Client.Connect(C.Url);
        EXPECT_TRUE(Loop.RunFor(10s, [&] { return !Got.Errors.empty(); })) << C.Url;
        // Runs the loop a little longer after the first error, so that a second error or a close
        // that came late would still be caught by the checks below.
        Loop.RunFor(20ms);
        EXPECT_EQ(Joined(Got.Errors), C.Error + "\n");
        EXPECT_FALSE(Got.Opened);
        EXPECT_FALSE(Got.Closed) << "a connection that never opened has no close";
        // Send on a client that is not open reports false rather than throwing.
        EXPECT_FALSE(Client.Send(Numbered(1)));
    }
    TWebSocketClient Client(Loop);
    // A URL with another scheme is refused by Connect itself with an exception, before the loop
    // runs; the error handler is not the way this is reported.
    EXPECT_THROW(Client.Connect("http://127.0.0.1/"), std::invalid_argument);
}

TEST(ServerSetupTest, InterfaceLimitsTheListenersAndAnUnknownOneIsNamed) {
    TLoop Loop;
    TWebSocketServerOptions Options;
    Options.Interface = "nosuch0";
    // The constructor does the listening, so it is the constructor that must throw. FAIL() is
    // reached only if it returns normally.
    try {
        TWebSocketServer Server(Loop, Options);
        FAIL() << "listening";
    } catch (const std::runtime_error& E) {
        EXPECT_STREQ(E.what(), "no such interface: nosuch0");
    }
    // On the loopback interface: its IPv4 and IPv6 addresses, one port.
    TWebSocketServer Server(Loop, Loopback());
    for (const char* Host : {"127.0.0.1", "[::1]"}) {
        TWebSocketClient Client(Loop);
        TClientLog Got;
        Got.Attach(Client);
        Client.Connect(Url(Server.Port(), "/", Host));
        EXPECT_TRUE(Loop.RunFor(10s, [&] { return Got.Opened || !Got.Errors.empty(); }));
        EXPECT_TRUE(Got.Opened) << Host << ": " << Joined(Got.Errors);
    }
}

// --- A client that breaks the rules, beside a good one ---------------------

struct TBadInput {
    // Also becomes part of the test's name. The test compares it with "OtherVersion" to choose a
    // header check, so renaming that row needs a change there too.
    const char* Name;
    std::string Request;      // the opening request
    std::string Frames;       // sent once the upgrade is answered
    bool Cut;                 // the stream ends after Frames
    int Status;               // the HTTP answer
    std::uint16_t CloseCode;  // the server's close frame (0: none)
    const char* Error;        // in the server's error line ("" for none)
    const char* Message;      // the message the server got (nullptr: none)
};
using tooltest::PrintTo;

// Its 70000 bytes are over the limit of 65536 that the test sets. Must stay above the table: both
// are initialised at run time, in the order in which they are defined.
const std::string kBig(70000, 'x');

// In FragmentsOverTheLimit each part has 40000 bytes and is within the limit, but together they
// make 80000, so the limit must apply to the joined message. GarbageFirst gives its length, 16,
// because the text has a zero byte that would otherwise end it: 5 bytes, 7 letters, 4 of line
// ends.
const TBadInput kBadInputs[] = {
    {"TextFrame", rawws::Upgrade("/osc"), rawws::Frame(rawws::Text, "hello"), false, 101, 1003,
     "a text message, which is not taken (closed with 1003)", nullptr},
    {"UnmaskedFrame", rawws::Upgrade("/osc"), rawws::Frame(rawws::Binary, "abc", true, false), false, 101, 1002,
     "a frame from the client that is not masked (closed with 1002)", nullptr},
    {"FragmentedMessage", rawws::Upgrade("/osc"),
     rawws::Frame(rawws::Binary, "ab", false) + rawws::Frame(rawws::Ping, "p") +
         rawws::Frame(rawws::Continuation, "cd", false) + rawws::Frame(rawws::Continuation, "ef"),
     false, 101, 0, "", "abcdef"},
    {"OverTheLimit", rawws::Upgrade("/osc"), rawws::Frame(rawws::Binary, kBig), false, 101, 1009,
     "a message over the limit of 65536 bytes (closed with 1009)", nullptr},
    {"FragmentsOverTheLimit", rawws::Upgrade("/osc"),
     rawws::Frame(rawws::Binary, kBig.substr(0, 40000), false) +
         rawws::Frame(rawws::Continuation, kBig.substr(0, 40000)),
     false, 101, 1009, "a message over the limit of 65536 bytes (closed with 1009)", nullptr},
    {"EndInsideAFrame", rawws::Upgrade("/osc"), rawws::Frame(rawws::Binary, "0123456789", true, true, 100), true, 101,
     0, "connection lost without a close frame: the peer closed the connection", nullptr},
    {"BadKey", rawws::Upgrade("/osc", "abc"), "", false, 400, 0,
     "bad opening handshake: Sec-WebSocket-Key 'abc' is not 16 bytes in base64 (answered 400)", nullptr},
    {"OtherVersion", rawws::Upgrade("/osc", "dGhlIHNhbXBsZSBub25jZQ==", "8"), "", false, 426, 0,
     "bad opening handshake: Sec-WebSocket-Version '8', not 13 (answered 426)", nullptr},
    {"PlainGet", "GET /osc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", false, 426, 0,
     "not a WebSocket upgrade: GET /osc (answered 426)", nullptr},
    {"OtherPath", rawws::Upgrade("/other"), "", false, 404, 0,
     "no WebSocket at /other (the path is /osc) (answered 404)", nullptr},
    {"GarbageFirst", std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16) + rawws::Upgrade("/osc"), "", false, 400, 0,
     "not an HTTP request: bad method (answered 400)", nullptr},
};

class BadInputTest : public ::testing::TestWithParam<TBadInput> {};

// Keeps a well-behaved client open and supplied with messages while a raw client sends one bad
// input. The raw client must get the listed answer, and the good one must notice nothing.
TEST_P(BadInputTest, IsAnsweredAndTheGoodClientMissesNothing) {
    const TBadInput& C = GetParam();
    TLoop Loop;
    TWebSocketServerOptions Options = Loopback("/osc");
    // The error texts in the table name this number, so the two must be changed together.
    Options.Limits.MaxMessage = 65536;
    TWebSocketServer Server(Loop, Options);
    TServerLog Log;
    Log.Attach(Server);
    TWebSocketClient Good(Loop);
    TClientLog GoodLog;
    GoodLog.Attach(Good);
    Good.Connect(Url(Server.Port(), "/osc"));
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return GoodLog.Opened; })) << Joined(GoodLog.Errors);
    // Taken before the raw client connects, so the first opened id is surely the good client's.
    const TClientId GoodId = Log.Opened.at(0);
    // The good client gets a message every millisecond throughout.
    std::uint32_t Ticks = 0;
    // The timer runs as long as this handle is kept. Each tick sends the next number, so Ticks is
    // also the count of messages that the good client should have.
    TLoop::THandle Ticker = Loop.Every(1ms, [&] { Server.SendAll(Numbered(Ticks++)); });

    rawws::TRawClient Raw(Loop, Server.Port());
    ASSERT_TRUE(Raw.Connected);
    Raw.Write(C.Request);
    int Status = 0;
    std::string Header;
    // The condition itself takes the answer out of the input; 0 means that none is complete yet.
    // If the server ends the connection without an answer, the wait stops and the comparison of
    // Status fails with 0.
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return (Status = Raw.TakeAnswer(&Header)) != 0 || Raw.Ended; })) << Raw.In;
    ASSERT_EQ(Status, C.Status) << Header;
    // Ids count up by one for each connection, also for one refused before it opens. Such a
    // connection is not in Opened, so its id has to be worked out here to find its error line.
    const TClientId RawId = GoodId + 1;
    if (C.Status == 101) {
        Raw.Write(C.Frames);
        // Ends the raw client's sending side alone, so the server meets the end of the stream in
        // the middle of a frame while it could still write.
        if (C.Cut) Raw.ShutdownWrite();
        if (C.CloseCode != 0) {
            rawws::TFrame Frame;
            // Each call of the condition takes at most one frame, and frames that come before the
            // close frame are taken and passed over.
            ASSERT_TRUE(Loop.RunFor(10s, [&] {
                return rawws::TakeFrame(Raw.In, Frame) && Frame.Opcode == rawws::Close;
            })) << "no close frame";
            EXPECT_EQ(Frame.CloseCode(), C.CloseCode);
            // Answers with the same code, which completes the closing handshake.
            Raw.Write(rawws::CloseFrame(Frame.CloseCode()));
        }
        if (C.Message) {
            ASSERT_TRUE(Loop.RunFor(10s, [&] { return !Log.Messages[RawId].empty(); }));
            const std::string Expected(C.Message);
            EXPECT_EQ(Log.Messages[RawId].at(0), TBytes(Expected.begin(), Expected.end()));
            // The ping among the fragments was answered.
            rawws::TFrame Frame;
            ASSERT_TRUE(Loop.RunFor(10s, [&] { return rawws::TakeFrame(Raw.In, Frame); }));
            EXPECT_EQ(Frame.Opcode, rawws::Pong);
            EXPECT_EQ(Frame.Payload, "p");
        } else {
            ASSERT_TRUE(Loop.RunFor(10s, [&] { return Log.Closed.count(RawId) != 0; }));
            // Where the table lists no close frame, the stream simply ended, and the server must
            // report the code for an abnormal end.
            EXPECT_EQ(Log.Closed[RawId].Code, C.CloseCode != 0 ? C.CloseCode : WebSocketClose::Abnormal);
        }
    } else {
        // Answered, then closed by the server.
        ASSERT_TRUE(Loop.RunFor(10s, [&] { return Raw.Ended; }));
        // HTTP asks that a 426 answer name the protocol to change to, so both rows with this
        // status must have the Upgrade header.
        if (C.Status == 426) {
            EXPECT_NE(Header.find("\r\nUpgrade: websocket\r\n"), std::string::npos) << Header;
        }
        const bool OtherVersion = std::string(C.Name) == "OtherVersion";
        // The comparison works both ways: the version header must be there for OtherVersion and
        // absent from each other refusal, including PlainGet, which is answered with 426 as well.
        EXPECT_EQ(Header.find("\r\nSec-WebSocket-Version: 13\r\n") != std::string::npos, OtherVersion) << Header;
        EXPECT_EQ(Log.Opened.size(), 1u) << "a refused connection was opened";
    }
    if (*C.Error) {
        // Raw.Port() is the raw client's own end of the connection, so this proves that the error
        // line names the right peer. The equality also rules out a second error line.
        EXPECT_EQ(Joined(Log.Errors[RawId]), "127.0.0.1:" + std::to_string(Raw.Port()) + ": " + C.Error + "\n");
    } else {
        EXPECT_TRUE(Log.Errors[RawId].empty()) << Joined(Log.Errors[RawId]);
    }

    // The good client got every message, in order, and is still open.
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return Ticks >= 20; }));
    // Dropping the handle stops the timer. Ticks then stands still, so the wait for an equal
    // number of received messages can be met. The wait before it makes sure that even a quick case
    // leaves at least 20 messages to check.
    Ticker = {};
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return GoodLog.Messages.size() == Ticks; }));
    for (std::uint32_t N = 0; N < Ticks; ++N) ASSERT_EQ(GoodLog.Messages[N], Numbered(N));
    EXPECT_TRUE(Good.Open());
    EXPECT_TRUE(GoodLog.Errors.empty()) << Joined(GoodLog.Errors);
    EXPECT_TRUE(Log.Errors[GoodId].empty()) << Joined(Log.Errors[GoodId]);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(kBadInputs), testnames::TCaseName());

// --- A client that never reads ---------------------------------------------

TEST(SlowClientTest, QueueStaysBoundedAndEveryDropIsCounted) {
    TLoop Loop;
    TWebSocketServerOptions Options = Loopback();
    // The test sends messages of 32 bytes. A thousand of them have 32000 bytes of payload, less
    // than 65536, so going by payload it is the number of messages that reaches its limit first.
    Options.Limits.QueueBytes = 64 * 1024;
    Options.Limits.QueueMessages = 1000;
    Options.CloseTime = 20s;
    TWebSocketServer Server(Loop, Options);
    TServerLog Log;
    Log.Attach(Server);
    rawws::TRawClient Raw(Loop, Server.Port(), 4096);
    Raw.Write(rawws::Upgrade("/"));
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return Raw.TakeAnswer() == 101; }));
    ASSERT_EQ(Log.Opened.size(), 1u);
    const TClientId Id = Log.Opened[0];
    // From here on the raw client takes nothing, so once the system's buffers are full the
    // messages stay in the server's queue.
    Raw.SetReading(false);

    constexpr std::uint32_t kSent = 100000;
    std::size_t MostBytes = 0;
    std::size_t MostMessages = 0;
    std::uint32_t Taken = 0;
    for (std::uint32_t N = 0; N < kSent; ++N) {
        // The number stays in the first four bytes and the rest is padding, which NumberOf ignores
        // when the message is read back.
        TBytes Message = Numbered(N);
        Message.resize(32, 0x5a);
        // Send's true or false is added as 1 or 0, so Taken counts the messages that the server
        // accepted.
        Taken += Server.Send(Id, Message);
        // Measured after each send and not just at the end, because the limits must hold at every
        // moment in between.
        MostBytes = std::max(MostBytes, Server.QueuedBytes(Id));
        MostMessages = std::max(MostMessages, Server.QueuedMessages(Id));
        // The loop runs now and then, as it would between a program's sends.
        if (N % 1000 == 999) Loop.RunFor(0ms);
    }
    EXPECT_LE(MostBytes, Options.Limits.QueueBytes);
    EXPECT_LE(MostMessages, Options.Limits.QueueMessages);
    EXPECT_GT(Server.Dropped(Id), 0u) << "the client took everything: the test proves nothing";
    // Each message is either accepted or counted as dropped. Had the server made room by throwing
    // out an older message it had accepted, the sum would be larger than kSent.
    EXPECT_EQ(Taken + Server.Dropped(Id), kSent);

    // Now it reads: the queue is written, then the close.
    Server.Close(Id);
    // Reading starts after the close was asked for, so the queue is still to be delivered when the
    // server begins to close.
    Raw.SetReading(true);
    std::uint32_t Received = 0;
    // Signed and wider than the message number, so that -1 can stand before message 0 and the
    // first comparison holds.
    std::int64_t Last = -1;
    bool InOrder = true;
    bool CloseCame = false;
    ASSERT_TRUE(Loop.RunFor(20s, [&] {
        rawws::TFrame Frame;
        // One call takes as many complete frames as have arrived and leaves a partial one for the
        // next call. It stops at the close frame, after which no more data is expected.
        while (!CloseCame && rawws::TakeFrame(Raw.In, Frame)) {
            if (Frame.Opcode == rawws::Close) {
                CloseCame = true;
                Raw.Write(rawws::CloseFrame(Frame.CloseCode()));
            } else {
                const std::uint32_t N = NumberOf(Frame.Payload);
                // Gaps are allowed, since they are the dropped messages: 5, 6, 9 is in order,
                // while 6, 6 or 6, 5 is not.
                InOrder = InOrder && static_cast<std::int64_t>(N) > Last;
                Last = N;
                ++Received;
            }
        }
        return Log.Closed.count(Id) != 0;
    }));
    EXPECT_TRUE(CloseCame);
    EXPECT_TRUE(InOrder);
    EXPECT_EQ(Log.Closed[Id].Code, WebSocketClose::Normal);
    // This uses the count noted at the close, so an accepted message that was not delivered must
    // be among the dropped ones for the sum to reach kSent.
    EXPECT_EQ(Received + Log.Closed[Id].Dropped, kSent)
        << Received << " received, " << Log.Closed[Id].Dropped << " dropped";
    EXPECT_EQ(Server.Dropped(), Log.Closed[Id].Dropped);
}

TEST(IdleClientTest, SilentClientIsDroppedAndAnAnsweringOneStays) {
    TLoop Loop;
    TWebSocketServerOptions Options = Loopback();
    // Short, to keep the test quick. The expected error text names this value.
    Options.IdleTime = 300ms;
    TWebSocketServer Server(Loop, Options);
    TServerLog Log;
    Log.Attach(Server);
    TWebSocketClient Good(Loop);  // answers pings
    TClientLog GoodLog;
    GoodLog.Attach(Good);
    Good.Connect(Url(Server.Port()));
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return GoodLog.Opened; }));
    rawws::TRawClient Silent(Loop, Server.Port());
    Silent.Write(rawws::Upgrade("/"));
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return Silent.TakeAnswer() == 101; }));
    ASSERT_EQ(Log.Opened.size(), 2u);
    // The good client was already open when the silent one connected, so the second id belongs to
    // the silent one.
    const TClientId SilentId = Log.Opened[1];
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return Log.Closed.count(SilentId) != 0; }));
    EXPECT_EQ(Log.Closed[SilentId].Code, WebSocketClose::Abnormal);
    ASSERT_EQ(Log.Errors[SilentId].size(), 1u);
    EXPECT_NE(Log.Errors[SilentId][0].find(": silent for 300 ms, no answer to ping; dropped"), std::string::npos)
        << Log.Errors[SilentId][0];
    rawws::TFrame Frame;
    // The first frame the raw client received must be a ping: it was asked for a sign of life
    // before it was dropped, and did not answer.
    EXPECT_TRUE(rawws::TakeFrame(Silent.In, Frame) && Frame.Opcode == rawws::Ping) << "it was not pinged";
    // Three more idle times: the client that answers stays.
    Loop.RunFor(900ms);
    EXPECT_TRUE(Good.Open());
    EXPECT_EQ(Server.ClientCount(), 1u);
}

// --- TLS --------------------------------------------------------------------

// A self-signed certificate for "localhost" (no address in it) and its key,
// made by Debian's openssl in a folder of the test's own.
class WssTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (tooltest::FindProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        Dir = std::filesystem::path(::testing::TempDir()) / ("wss_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        Cert = (Dir / "cert.pem").string();
        Key = (Dir / "key.pem").string();
        OtherKey = (Dir / "other.pem").string();
        Make({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", Key,
              "-out", Cert, "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
        // A valid key that does not belong to the certificate, for the test of mismatched files.
        Make({"genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", OtherKey});
    }
    void TearDown() override {
        // TearDown also runs when SetUp has skipped the test, and Dir is then still empty. The
        // variable is taken back because it is set for the whole process and would change which
        // certificates later tests trust.
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
        ::unsetenv("SSL_CERT_FILE");
    }
    // Puts the program's name in front, as the first argument of a process is by custom its own
    // name. A failed assertion leaves just this method, but being fatal within SetUp it keeps the
    // test body from running.
    void Make(std::vector<std::string> Args) {
        Args.insert(Args.begin(), "openssl");
        tooltest::TProcess Openssl(tooltest::FindProgram("openssl"), Args);
        const tooltest::TEnded Ended = Openssl.Finish(30);
        ASSERT_TRUE(Ended.Exited && Ended.Code == 0) << Openssl.Err();
    }
    TWebSocketServerOptions Secure() const {
        TWebSocketServerOptions Options = Loopback();
        Options.CertFile = Cert;
        Options.KeyFile = Key;
        return Options;
    }

    std::filesystem::path Dir;
    std::string Cert;
    std::string Key;
    std::string OtherKey;
};

TEST_F(WssTest, CertificateIsCheckedUnlessInsecure) {
    TLoop Loop;
    TWebSocketServer Server(Loop, Secure());
    EXPECT_TRUE(Server.Secure());
    TServerLog Log;
    Log.Echo = true;
    Log.Attach(Server);
    const std::string Address = Url(Server.Port(), "/", "127.0.0.1", "wss");
    const std::string Name = Url(Server.Port(), "/", "localhost", "wss");
    // Returns the client so that the connection lives on in the caller's block. In each block the
    // log is declared before the client and thus destroyed after it, so the handlers do not
    // outlive their log.
    const auto Try = [&](const std::string& To, bool Insecure, TClientLog& Got) {
        TWebSocketClientOptions Options;
        Options.Insecure = Insecure;
        auto Client = std::make_unique<TWebSocketClient>(Loop, Options);
        Got.Attach(*Client);
        Client->Connect(To);
        EXPECT_TRUE(Loop.RunFor(10s, [&] { return Got.Opened || !Got.Errors.empty(); }));
        return Client;
    };
    {
        // Not signed by any authority that the system trusts.
        TClientLog Got;
        auto Client = Try(Address, false, Got);
        EXPECT_EQ(Joined(Got.Errors), "cannot connect to " + Address +
                                          ": TLS certificate refused: self-signed certificate (a certificate "
                                          "problem: the insecure option skips this check)\n");
    }
    {
        TClientLog Got;
        auto Client = Try(Address, true, Got);
        ASSERT_TRUE(Got.Opened) << Joined(Got.Errors);
        // 100000 bytes do not fit into one TLS record, which holds at most 16384, so the message
        // has to be put together from several.
        const TBytes Sent = Pattern(100000, 3);
        Client->Send(Sent);
        ASSERT_TRUE(Loop.RunFor(10s, [&] { return !Got.Messages.empty(); }));
        EXPECT_EQ(Got.Messages[0], Sent);
        Client->Close();
        ASSERT_TRUE(Loop.RunFor(10s, [&] { return Got.Closed.has_value(); }));
        EXPECT_EQ(Got.Closed->Code, WebSocketClose::Normal);
    }
    // Trusted now: the name it was made for passes, an address that it does
    // not name is refused.
    ::setenv("SSL_CERT_FILE", Cert.c_str(), 1);
    {
        // The client is made after the variable was set, so it finds the certificate among the
        // trusted ones. This passes with the check switched on, unlike the insecure case above.
        TClientLog Got;
        auto Client = Try(Name, false, Got);
        EXPECT_TRUE(Got.Opened) << Joined(Got.Errors);
    }
    {
        TClientLog Got;
        auto Client = Try(Address, false, Got);
        // Trust is no longer the obstacle here, so the reason must now be the address. This shows
        // that the name check is separate from the trust check.
        EXPECT_EQ(Joined(Got.Errors), "cannot connect to " + Address +
                                          ": TLS certificate refused: IP address mismatch (a certificate problem: "
                                          "the insecure option skips this check)\n");
    }
}

TEST_F(WssTest, PlainClientIsToldApartOnTheServer) {
    TLoop Loop;
    TWebSocketServer Server(Loop, Secure());
    TServerLog Log;
    Log.Attach(Server);
    TWebSocketClient Client(Loop);
    TClientLog Got;
    Got.Attach(Client);
    Client.Connect(Url(Server.Port()));
    // The two sides notice the failure independently, so the wait is for both errors, in whichever
    // order they come.
    ASSERT_TRUE(Loop.RunFor(10s, [&] { return !Got.Errors.empty() && !Log.Errors.empty(); }));
    EXPECT_EQ(
        Got.Errors[0].rfind("cannot connect to " + Url(Server.Port()) + ": bad answer to the WebSocket handshake:", 0),
        0u)
        << Got.Errors[0];
    // No connection was opened and no id is known, so the error is taken from the first entry of
    // the map.
    const std::string& Error = Log.Errors.begin()->second.at(0);
    EXPECT_NE(Error.find(": TLS handshake failed: "), std::string::npos) << Error;
    EXPECT_TRUE(Log.Opened.empty());
}

TEST_F(WssTest, BadFilesAreRefusedWithTheirReason) {
    TLoop Loop;
    // Returns the text of the constructor's exception, or "accepted", which matches none of the
    // expected texts. Both returns name std::string because the lambda's return type is deduced
    // and the two must agree.
    const auto Refusal = [&](const std::string& CertFile, const std::string& KeyFile) {
        TWebSocketServerOptions Options = Loopback();
        Options.CertFile = CertFile;
        Options.KeyFile = KeyFile;
        try {
            TWebSocketServer Server(Loop, Options);
        } catch (const std::runtime_error& E) {
            return std::string(E.what());
        }
        return std::string("accepted");
    };
    const std::string Missing = (Dir / "missing.pem").string();
    EXPECT_EQ(Refusal(Missing, Key), "cannot use the TLS certificate '" + Missing + "': No such file or directory");
    EXPECT_EQ(Refusal(Cert, Missing), "cannot use the TLS key '" + Missing + "': No such file or directory");
    EXPECT_EQ(Refusal(Cert, OtherKey), "the TLS key '" + OtherKey + "' does not match the certificate '" + Cert + "'");
    EXPECT_EQ(Refusal(Cert, ""), "wss needs both a TLS certificate and its key; only the certificate was given");
    // The key where the certificate should be.
    EXPECT_EQ(Refusal(Key, Key).rfind("cannot use the TLS certificate '" + Key + "': ", 0), 0u) << Refusal(Key, Key);
}

// --- Node.js's ws ------------------------------------------------------------

const std::filesystem::path kJs = std::filesystem::path(OSC_SOURCE_DIR) / "tests" / "interop" / "js";

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would end the helper and the test would go on. It belongs at the top of a test body.
#define REQUIRE_WS()                                                                                    \
    if (tooltest::FindProgram("node").empty() || !std::filesystem::exists(kJs / "node_modules" / "ws")) \
        GTEST_SKIP() << "node or ws (tests/interop/js/node_modules) is not installed: run scripts/deps.sh";

// The script builds its messages on its own, so kLengths and Pattern must stay in step with it,
// order included.
std::vector<TBytes> PeerMessages() {
    std::vector<TBytes> All;
    for (std::size_t K = 0; K < std::size(kLengths); ++K) All.push_back(Pattern(kLengths[K], K));
    return All;
}

TEST(WsInteropTest, NodeClientToOurServer) {
    REQUIRE_WS();
    TLoop Loop;
    TWebSocketServer Server(Loop, Loopback("/osc"));
    TServerLog Log;
    Log.Echo = true;
    Log.Attach(Server);
    tooltest::TProcess Node(tooltest::FindProgram("node"),
                            {"node", (kJs / "ws_peer.js").string(), "client", Url(Server.Port(), "/osc")});
    const std::vector<TBytes> Expected = PeerMessages();
    // The first half of the condition guards Opened[0] until the client has connected. Meanwhile
    // the loop serves the Node process, which runs beside it.
    ASSERT_TRUE(Loop.RunFor(20s, [&] {
        return !Log.Opened.empty() && Log.Messages[Log.Opened[0]].size() == Expected.size();
    })) << Node.Err();
    const TClientId Id = Log.Opened[0];
    EXPECT_EQ(Log.Messages[Id], Expected);
    // Every echo written before the close that follows them.
    Server.Close(Id, 4001, "done");
    ASSERT_TRUE(Loop.RunFor(20s, [&] { return Log.Closed.count(Id) != 0; }));
    // Waiting for the process does not turn the loop, so this must come after the close was
    // reported; until then Node may still need answers from the server.
    const tooltest::TEnded Ended = Node.Finish(20);
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Node.Err();
    // The peer counts its echoes before it reports the close, so this output proves both their
    // number and that they came before the close.
    EXPECT_EQ(Node.Out(), "echoed " + std::to_string(Expected.size()) + "\nclosed 4001 done\n");
    EXPECT_EQ(Log.Closed[Id].Code, 4001);
    EXPECT_TRUE(Log.Errors.empty()) << Joined(Log.Errors[Id]);
}

TEST(WsInteropTest, OurClientToNodeServer) {
    REQUIRE_WS();
    TLoop Loop;
    tooltest::TProcess Node(tooltest::FindProgram("node"), {"node", (kJs / "ws_peer.js").string(), "server"});
    // The peer chooses its port itself and prints it, so the client cannot be pointed at it before
    // the first line is there.
    ASSERT_TRUE(Node.WaitFor([&] { return Node.OutLines() >= 1; }, 20)) << Node.Err();
    const std::string First = tooltest::Lines(Node.Out()).at(0);
    ASSERT_EQ(First.rfind("listening ", 0), 0u) << First;
    // "listening " has ten characters, so the number starts at index 10.
    const auto Port = static_cast<std::uint16_t>(std::stoul(First.substr(10)));
    TWebSocketClient Client(Loop);
    TClientLog Got;
    Got.Attach(Client);
    // Takes the place of the handler that Attach set, so it has to log the message as well as echo
    // it; without the logging the wait below would not end.
    Client.OnMessage([&](std::span<const std::uint8_t> Bytes) {
        Got.Messages.emplace_back(Bytes.begin(), Bytes.end());
        Client.Send(Bytes);
    });
    Client.Connect(Url(Port));
    const std::vector<TBytes> Expected = PeerMessages();
    ASSERT_TRUE(Loop.RunFor(20s, [&] { return Got.Messages.size() == Expected.size() || !Got.Errors.empty(); }));
    EXPECT_EQ(Got.Messages, Expected);
    // Asked for right after the last echo. The peer's output, compared below, shows that the
    // echoes still reached it before the close.
    Client.Close(WebSocketClose::Normal, "thanks");
    ASSERT_TRUE(Loop.RunFor(20s, [&] { return Got.Closed.has_value(); }));
    EXPECT_EQ(Got.Closed->Code, WebSocketClose::Normal);
    const tooltest::TEnded Ended = Node.Finish(20);
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Node.Err();
    EXPECT_EQ(Node.Out(), First + "\nechoed " + std::to_string(Expected.size()) + "\nclosed 1000 thanks\n");
    EXPECT_TRUE(Got.Errors.empty()) << Joined(Got.Errors);
}

}  // namespace
