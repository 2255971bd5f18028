// osctool dump over TCP with many clients at once, all driven by the test
// from one poll loop on non-blocking sockets: 200 clients sending size-framed
// messages in chunks of random sizes, so that frames cross the writes, beside
// a 1 MiB blob, a client trickling one byte at a time and one whose size word
// no dump accepts; then SLIP and size framing with a few clients and the
// clients that break their stream. The framings are written out by hand
// here. Loopback only, a port the system chooses, every wait bounded.
#include "tool_process.h"
#include "TestNames.h"

#include <netinet/tcp.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <thread>

using namespace tooltest;

namespace {

using tooltest::PrintTo;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// The framings.

// Size framing: the packet's length as a 32-bit big-endian word, then the
// packet.
TBytes SizeFramed(const TBytes& Packet) { return Cat({Int(static_cast<std::uint32_t>(Packet.size())), Packet}); }

constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEsc = 0xDB;
constexpr std::uint8_t kEscEnd = 0xDC;
constexpr std::uint8_t kEscEsc = 0xDD;

// SLIP: END and ESC inside the packet escaped, END after it and, in the
// double-ended form, before it too.
TBytes SlipFramed(const TBytes& Packet, bool DoubleEnded) {
    TBytes Result;
    if (DoubleEnded) Result.push_back(kEnd);
    for (const std::uint8_t B : Packet) {
        if (B == kEnd) {
            Result.insert(Result.end(), {kEsc, kEscEnd});
        } else if (B == kEsc) {
            Result.insert(Result.end(), {kEsc, kEscEsc});
        } else {
            Result.push_back(B);
        }
    }
    Result.push_back(kEnd);
    return Result;
}

TBytes Joined(const std::vector<TBytes>& Parts) {
    TBytes Result;
    for (const TBytes& P : Parts) Result.insert(Result.end(), P.begin(), P.end());
    return Result;
}

std::string HexOf(const TBytes& Bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string Result;
    Result.reserve(Bytes.size() * 2);
    for (const std::uint8_t B : Bytes) {
        Result += Digits[B >> 4];
        Result += Digits[B & 15];
    }
    return Result;
}

// ---------------------------------------------------------------------------
// The clients.

// One TCP client of the dump on a loopback address. Once every client is
// connected it writes its bytes in chunks of random sizes up to MaxChunk, a
// few chunks a turn (or one chunk every Pause), and then closes; with
// StayOpen it keeps the connection to see whether the dump closes it. A
// client that breaks its stream (Odd) may be dropped by the dump; for any
// other that is a failure.
struct TClientPlan {
    TBytes Bytes;
    std::size_t MaxChunk = 4096;
    std::chrono::milliseconds Pause{0};
    bool StayOpen = false;
    bool Odd = false;
    int Family = AF_INET;
};

class TClient {
public:
    TClient(std::uint16_t Port, TClientPlan Plan) : FPlan(std::move(Plan)) {
        FFd = ::socket(FPlan.Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (FFd < 0) {
            FFailure = std::string("socket: ") + std::strerror(errno);
            return;
        }
        const int One = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
        sockaddr_storage A{};
        socklen_t Length;
        if (FPlan.Family == AF_INET) {
            auto* V4 = reinterpret_cast<sockaddr_in*>(&A);
            V4->sin_family = AF_INET;
            V4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            V4->sin_port = htons(Port);
            Length = sizeof(sockaddr_in);
        } else {
            auto* V6 = reinterpret_cast<sockaddr_in6*>(&A);
            V6->sin6_family = AF_INET6;
            V6->sin6_addr = in6addr_loopback;
            V6->sin6_port = htons(Port);
            Length = sizeof(sockaddr_in6);
        }
        if (::connect(FFd, reinterpret_cast<const sockaddr*>(&A), Length) == 0) {
            Connected();
        } else if (errno != EINPROGRESS) {
            FFailure = std::string("connect: ") + std::strerror(errno);
        }
    }
    ~TClient() { Close(); }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // The client as the dump names it: 127.0.0.1:PORT or [::1]:PORT.
    const std::string& Peer() const { return FPeer; }
    bool IsConnected() const { return FConnected; }
    bool Written() const { return FWritten == FPlan.Bytes.size(); }
    bool Finished() const { return FFd < 0; }
    // The dump closed the connection (the client saw its end or a reset).
    bool ClosedByDump() const { return FClosedByDump; }
    const std::string& Failure() const { return FFailure; }

    // What the client waits for in the next poll; 0 for nothing.
    short Events(bool MayWrite, TClock::time_point Now) const {
        if (FFd < 0) return 0;
        if (!FConnected) return POLLOUT;
        short Events = FPlan.StayOpen ? POLLIN : 0;
        if (MayWrite && !Written() && Now >= FNextWrite) Events |= POLLOUT;
        return Events;
    }
    int Fd() const { return FFd; }

    // Handles what the poll found.
    void Ready(short Events, std::mt19937& Random) {
        if (FFd < 0) return;
        if (!FConnected) {
            int Error = 0;
            socklen_t Length = sizeof Error;
            ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &Error, &Length);
            if (Error != 0) {
                FFailure = std::string("connect: ") + std::strerror(Error);
                Close();
            } else {
                Connected();
            }
            return;
        }
        if (Events & (POLLIN | POLLHUP | POLLERR)) {
            char Buffer[256];
            const ssize_t Read = ::recv(FFd, Buffer, sizeof Buffer, 0);
            if (Read == 0 || (Read < 0 && errno != EAGAIN && errno != EINTR)) {
                Dropped(Read == 0 ? "the dump closed the connection" : std::string("recv: ") + std::strerror(errno));
                return;
            }
        }
        if (Events & POLLOUT) Write(Random);
    }

private:
    void Connected() {
        FConnected = true;
        sockaddr_storage A{};
        socklen_t Length = sizeof A;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&A), &Length);
        const std::string Port = std::to_string(testnet::PortOf(A));
        FPeer = FPlan.Family == AF_INET ? "127.0.0.1:" + Port : "[::1]:" + Port;
    }

    void Write(std::mt19937& Random) {
        const int Turns = FPlan.Pause.count() > 0 ? 1 : 4;
        for (int Turn = 0; Turn < Turns && !Written(); ++Turn) {
            const std::size_t Size = std::min<std::size_t>(
                std::uniform_int_distribution<std::size_t>(1, FPlan.MaxChunk)(Random), FPlan.Bytes.size() - FWritten);
            const ssize_t Sent = ::send(FFd, FPlan.Bytes.data() + FWritten, Size, MSG_NOSIGNAL);
            if (Sent < 0) {
                if (errno == EAGAIN || errno == EINTR) return;
                Dropped(std::string("send: ") + std::strerror(errno));
                return;
            }
            FWritten += static_cast<std::size_t>(Sent);
        }
        if (FPlan.Pause.count() > 0) FNextWrite = TClock::now() + FPlan.Pause;
        if (Written() && !FPlan.StayOpen) Close();
    }

    // The connection ended from the dump's side (an end, a reset, a write
    // refused).
    void Dropped(const std::string& How) {
        FClosedByDump = true;
        if (!FPlan.Odd) FFailure = How;
        Close();
    }

    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

    TClientPlan FPlan;
    int FFd = -1;
    bool FConnected = false;
    bool FClosedByDump = false;
    std::size_t FWritten = 0;
    TClock::time_point FNextWrite;
    std::string FPeer;
    std::string FFailure;
};

// The clients of one test and the loop that drives them beside the dump:
// each turn one poll over every socket, without waiting, then a short read
// of what the dump printed. No client writes before all are connected.
class TClients {
public:
    explicit TClients(std::uint16_t Port) : FPort(Port) {}

    TClient& Add(TClientPlan Plan) {
        FClients.push_back(std::make_unique<TClient>(FPort, std::move(Plan)));
        return *FClients.back();
    }

    bool AllConnected() const {
        return std::all_of(FClients.begin(), FClients.end(), [](const auto& C) { return C->IsConnected(); });
    }
    bool AllFinished() const {
        return std::all_of(FClients.begin(), FClients.end(), [](const auto& C) { return C->Finished(); });
    }
    // The failures of the sockets, one line each.
    std::string Failures() const {
        std::string Result;
        for (const auto& C : FClients)
            if (!C->Failure().empty()) Result += (C->Peer().empty() ? "?" : C->Peer()) + ": " + C->Failure() + "\n";
        return Result;
    }

    // Turns until Done() holds or Seconds pass (false then); the dump's
    // output is read between turns, and a dump that ended stops the loop.
    bool Run(TDump& Dump, const std::function<bool()>& Done, double Seconds) {
        const auto Deadline =
            TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
        while (!Done()) {
            if (TClock::now() >= Deadline || !Dump.Process().Running()) return Done();
            const bool Writing = Turn();
            // Only a short look at the pipes while there is writing to do.
            Dump.Process().WaitFor([] { return false; }, Writing ? 0.002 : 0.01);
        }
        return true;
    }

private:
    // One poll over the sockets; true when any of them could write.
    bool Turn() {
        const bool MayWrite = AllConnected();
        const auto Now = TClock::now();
        FPolls.clear();
        FPolled.clear();
        for (const auto& C : FClients) {
            if (const short Events = C->Events(MayWrite, Now)) {
                FPolls.push_back({C->Fd(), Events, 0});
                FPolled.push_back(C.get());
            }
        }
        if (FPolls.empty() || ::poll(FPolls.data(), FPolls.size(), 0) <= 0) return false;
        bool Wrote = false;
        for (std::size_t I = 0; I < FPolls.size(); ++I) {
            if (FPolls[I].revents == 0) continue;
            Wrote = Wrote || (FPolls[I].revents & POLLOUT);
            FPolled[I]->Ready(FPolls[I].revents, FRandom);
        }
        return Wrote;
    }

    std::uint16_t FPort;
    std::vector<std::unique_ptr<TClient>> FClients;
    std::vector<pollfd> FPolls;
    std::vector<TClient*> FPolled;
    std::mt19937 FRandom{20240611};
};

// The lines a process printed, taken as they come: each whole line once.
class TLineReader {
public:
    template <class TOnLine>
    void Take(const std::string& Text, TOnLine OnLine) {
        for (;;) {
            const std::size_t End = Text.find('\n', FOffset);
            if (End == std::string::npos) return;
            OnLine(std::string_view(Text).substr(FOffset, End - FOffset));
            FOffset = End + 1;
        }
    }

private:
    std::size_t FOffset = 0;
};

// The lines on standard error that begin with "# error:".
std::vector<std::string> ErrorLines(const std::string& Err) {
    std::vector<std::string> Result;
    for (const std::string& L : Lines(Err))
        if (L.rfind("# error:", 0) == 0) Result.push_back(L);
    return Result;
}

std::size_t CountStartingWith(const std::vector<std::string>& Lines, const std::string& Start) {
    return static_cast<std::size_t>(
        std::count_if(Lines.begin(), Lines.end(), [&](const std::string& L) { return L.rfind(Start, 0) == 0; }));
}

// ---------------------------------------------------------------------------
// 200 clients, 1,000 messages each, and the odd ones beside them.

constexpr int kLoadClients = 200;
constexpr int kLoadMessages = 1000;

// Message Sequence of load client Client: "/load/<client>" with the
// sequence number and a string whose length varies, so that the padding
// does too.
std::string LoadText(int Client, int Sequence) {
    std::string Text = "c";
    Text += std::to_string(Client);
    Text += '-';
    Text += std::to_string(Sequence);
    Text.append(static_cast<std::size_t>((Client + Sequence) % 5), 'x');
    return Text;
}
TBytes LoadMessage(int Client, int Sequence) {
    return Message("/load/" + std::to_string(Client), ",is",
                   {Int(static_cast<std::uint32_t>(Sequence)), Str(LoadText(Client, Sequence))});
}
std::string LoadLine(int Client, int Sequence) {
    return "/load/" + std::to_string(Client) + " is " + std::to_string(Sequence) + " \"" + LoadText(Client, Sequence) +
           "\"";
}

// Checks the dump's lines as they come: every load client's messages in
// their order, each exactly once; the other lines counted by what they are.
class TLoadCheck {
public:
    TLoadCheck() : FNext(kLoadClients, 0) {}

    void Line(std::string_view Printed, const std::string& BlobLine, const std::string& TrickleLine) {
        const std::string L = WithoutTime(std::string(Printed));
        int Client = -1;
        if (L.rfind("/load/", 0) == 0) std::from_chars(L.data() + 6, L.data() + L.size(), Client);
        if (Client >= 0 && Client < kLoadClients && FNext[Client] < kLoadMessages &&
            L == LoadLine(Client, FNext[Client])) {
            ++FNext[Client];
            ++FLoadLines;
        } else if (L == BlobLine) {
            ++FBlobs;
        } else if (L == TrickleLine) {
            ++FTrickles;
        } else {
            if (FUnexpected.size() < 10) FUnexpected.push_back(L.substr(0, 200));
            ++FUnexpectedCount;
        }
    }

    std::size_t LoadLines() const { return FLoadLines; }
    int Blobs() const { return FBlobs; }
    int Trickles() const { return FTrickles; }
    std::size_t UnexpectedCount() const { return FUnexpectedCount; }
    // The first lines that were not what was due, and the clients that
    // missed messages.
    std::string Report() const {
        std::string Result;
        for (const std::string& L : FUnexpected) Result += "unexpected: " + L + "\n";
        int Shown = 0;
        for (int C = 0; C < kLoadClients && Shown < 10; ++C)
            if (FNext[C] != kLoadMessages) {
                Result += "client " + std::to_string(C) + " stopped at " + std::to_string(FNext[C]) + "\n";
                ++Shown;
            }
        return Result;
    }

private:
    std::vector<int> FNext;  // the sequence number due next from each client
    std::size_t FLoadLines = 0;
    int FBlobs = 0;
    int FTrickles = 0;
    std::vector<std::string> FUnexpected;
    std::size_t FUnexpectedCount = 0;
};

TEST(TcpLoadTest, TwoHundredClientsBesideABlobATrickleAndARefusedSize) {
    TDump Dump({}, "osc.tcp://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TClients Clients(Dump.Port());

    for (int C = 0; C < kLoadClients; ++C) {
        std::vector<TBytes> Frames;
        for (int S = 0; S < kLoadMessages; ++S) Frames.push_back(SizeFramed(LoadMessage(C, S)));
        Clients.Add({.Bytes = Joined(Frames), .MaxChunk = 3000});
    }

    std::mt19937 Random(7);
    TBytes Blob(1 << 20);
    for (std::uint8_t& B : Blob) B = static_cast<std::uint8_t>(Random());
    const std::string BlobLine = "/blob b 0x" + HexOf(Blob);
    Clients.Add({.Bytes = SizeFramed(Message("/blob", ",b", {Int(static_cast<std::uint32_t>(Blob.size())), Blob})),
                 .MaxChunk = 65536});

    const std::string TrickleLine = "/trickle i -7";
    Clients.Add({.Bytes = SizeFramed(Message("/trickle", ",i", {Int(0xfffffff9)})), .MaxChunk = 1, .Pause = 10ms});

    // A size far past any limit, and the start of what would follow it.
    const TClient& Refused = Clients.Add(
        {.Bytes = Cat({Int(0x7fffffff), Str("/refused"), Str(",")}), .MaxChunk = 4096, .StayOpen = true, .Odd = true});

    TLoadCheck Check;
    TLineReader Reader;
    const std::size_t AllLines = static_cast<std::size_t>(kLoadClients) * kLoadMessages + 2;
    const auto Start = TClock::now();
    const bool Done = Clients.Run(
        Dump,
        [&] {
            Reader.Take(Dump.Out(), [&](std::string_view L) { Check.Line(L, BlobLine, TrickleLine); });
            return (Check.LoadLines() + Check.Blobs() + Check.Trickles() + Check.UnexpectedCount() >= AllLines &&
                    Clients.AllFinished() && Refused.ClosedByDump()) ||
                   !Clients.Failures().empty();
        },
        60);
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    std::printf("[ figures  ] %zu messages from %d clients and the blob of %zu bytes printed in %.2f s\n",
                Check.LoadLines(), kLoadClients, Blob.size(), Seconds);
    const TEnded Ended = Dump.Stop();
    Reader.Take(Dump.Out(), [&](std::string_view L) { Check.Line(L, BlobLine, TrickleLine); });

    EXPECT_TRUE(Done) << "still waiting after the bound";
    EXPECT_EQ(Clients.Failures(), "");
    EXPECT_TRUE(Ended.Exited && Ended.Code == 0) << Dump.Err().substr(0, 2000);
    EXPECT_EQ(Check.LoadLines(), AllLines - 2) << Check.Report();
    EXPECT_EQ(Check.Blobs(), 1);
    EXPECT_EQ(Check.Trickles(), 1);
    EXPECT_EQ(Check.UnexpectedCount(), 0u) << Check.Report();
    EXPECT_TRUE(Refused.ClosedByDump()) << "the client with the refused size word is still connected";
    // Standard error has the one line for the refused client and nothing more.
    const std::vector<std::string> Errors = Lines(Dump.Errors());
    ASSERT_EQ(Errors.size(), 1u) << Dump.Err().substr(0, 2000);
    EXPECT_EQ(Errors[0].rfind("# error: " + Refused.Peer() + ": ", 0), 0u) << Errors[0];
}

// ---------------------------------------------------------------------------
// A few clients in either framing, and the clients that break their stream.

// Message Index of stream client Client: bytes that SLIP must escape in
// the integer and in the blob.
TBytes StreamMessage(int Client, int Index) {
    const TBytes Blob{kEnd, kEsc, kEscEnd, kEscEsc, static_cast<std::uint8_t>(Index), kEnd};
    return Message("/stream/" + std::to_string(Client), ",ib",
                   {Int(0xC0DBDCDDu ^ static_cast<std::uint32_t>(Index)), Int(6), Blob, Bytes(std::string(2, '\0'))});
}
std::string StreamLine(int Client, int Index) {
    const TBytes Blob{kEnd, kEsc, kEscEnd, kEscEsc, static_cast<std::uint8_t>(Index), kEnd};
    return "/stream/" + std::to_string(Client) + " ib " +
           std::to_string(static_cast<std::int32_t>(0xC0DBDCDDu ^ static_cast<std::uint32_t>(Index))) + " 0x" +
           HexOf(Blob);
}

// A client that breaks its stream: what it sends and the lines the dump
// prints for it before it drops the client with one "# error:" line. With
// StayOpen it falls silent with the connection open.
struct TOddClient {
    const char* What;
    TBytes Bytes;
    std::vector<std::string> Printed;
    bool StayOpen = false;
};

struct TFramingCase {
    const char* Name;
    const char* Framing;  // --framing
    TBytes (*Frame)(const TBytes& Packet, int Client);
    std::vector<TOddClient> (*Odd)();
};

// Client 1 speaks the single-ended SLIP, the others the double-ended.
TBytes Slip(const TBytes& Packet, int Client) { return SlipFramed(Packet, Client != 1); }
TBytes Size(const TBytes& Packet, int) { return SizeFramed(Packet); }

// Client's first message whole, then the first half of its second.
TBytes CutInside(TBytes (*Frame)(const TBytes&, int), int Client) {
    const TBytes Second = Frame(StreamMessage(Client, 1), 0);
    return Cat({Frame(StreamMessage(Client, 0), 0), TBytes(Second.begin(), Second.begin() + Second.size() / 2)});
}

std::vector<TOddClient> SlipOdd() {
    TBytes Escaped = SlipFramed(StreamMessage(9, 1), true);
    Escaped.insert(Escaped.begin() + 6, {kEsc, 'A'});  // an escape SLIP does not have
    return {
        {"closes inside a packet", CutInside(Slip, 7), {StreamLine(7, 0)}},
        {"stalls inside a packet", CutInside(Slip, 8), {StreamLine(8, 0)}, true},
        {"unknown escape", Cat({SlipFramed(StreamMessage(9, 0), true), Escaped}), {StreamLine(9, 0)}},
    };
}

std::vector<TOddClient> SizeOdd() {
    return {
        {"closes inside a packet", CutInside(Size, 7), {StreamLine(7, 0)}},
        {"stalls inside a packet", CutInside(Size, 8), {StreamLine(8, 0)}, true},
    };
}

const TFramingCase kFramingCases[] = {
    {"Slip", "slip", Slip, SlipOdd},
    {"Size", "size", Size, SizeOdd},
};

class StreamFramingTest : public ::testing::TestWithParam<TFramingCase> {};

TEST_P(StreamFramingTest, EveryClientWholeAndTheBrokenStreamsDropped) {
    const TFramingCase& C = GetParam();
    // A client silent inside a packet for a second is dropped.
    TDump Dump({"-s", "--framing", C.Framing, "--stall", "1"}, "osc.tcp://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    TClients Clients(Dump.Port());

    // The clients that keep to the framing, one over IPv6 where the
    // loopback has it; each sends its messages a few bytes at a time.
    constexpr int kGood = 3;
    constexpr int kMessages = 40;
    std::vector<std::pair<const TClient*, std::vector<std::string>>> Expected;
    for (int Client = 0; Client < kGood; ++Client) {
        std::vector<TBytes> Frames;
        std::vector<std::string> Printed;
        for (int I = 0; I < kMessages; ++I) {
            Frames.push_back(C.Frame(StreamMessage(Client, I), Client));
            Printed.push_back(StreamLine(Client, I));
        }
        const int Family = Client == 2 && TUdp(AF_INET6).Ok() ? AF_INET6 : AF_INET;
        Expected.emplace_back(&Clients.Add({.Bytes = Joined(Frames), .MaxChunk = 5, .Family = Family}), Printed);
    }
    const std::vector<TOddClient> Odd = C.Odd();
    std::vector<const TClient*> OddClients;
    for (const TOddClient& O : Odd) {
        OddClients.push_back(&Clients.Add({.Bytes = O.Bytes, .MaxChunk = 5, .StayOpen = O.StayOpen, .Odd = true}));
        Expected.emplace_back(OddClients.back(), O.Printed);
    }

    std::size_t Due = 0;
    for (const auto& [Client, Printed] : Expected) Due += Printed.size();
    const bool Done = Clients.Run(
        Dump,
        [&] {
            return (Dump.Process().OutLines() >= Due && ErrorLines(Dump.Err()).size() >= Odd.size() &&
                    Clients.AllFinished()) ||
                   !Clients.Failures().empty();
        },
        20);
    Dump.Stop();
    EXPECT_TRUE(Done) << "still waiting after the bound\n" << Dump.Out() << Dump.Err();
    EXPECT_EQ(Clients.Failures(), "");

    // Each client's lines, in the order it sent them, and nothing else.
    std::map<std::string, std::vector<std::string>> ByClient;
    for (const std::string& L : Lines(Dump.Out())) {
        const std::string Line = WithoutTime(L);
        const std::size_t Space = Line.find(' ');
        ByClient[Line.substr(0, Space)].push_back(Space == std::string::npos ? "" : Line.substr(Space + 1));
    }
    for (const auto& [Client, Printed] : Expected) {
        EXPECT_EQ(ByClient[Client->Peer()], Printed) << Client->Peer();
        ByClient.erase(Client->Peer());
    }
    EXPECT_TRUE(ByClient.empty()) << "lines from no client of the test: " << ByClient.begin()->first;

    // One "# error:" line for each odd client, naming it, and nothing more.
    const std::vector<std::string> Errors = Lines(Dump.Errors());
    EXPECT_EQ(Errors.size(), Odd.size()) << Dump.Err();
    for (std::size_t I = 0; I < Odd.size(); ++I) {
        if (Odd[I].StayOpen) {
            EXPECT_TRUE(OddClients[I]->ClosedByDump()) << Odd[I].What;
        }
        EXPECT_EQ(CountStartingWith(Errors, "# error: " + OddClients[I]->Peer() + ": "), 1u) << Odd[I].What << "\n"
                                                                                             << Dump.Err();
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, StreamFramingTest, ::testing::ValuesIn(kFramingCases), testnames::TCaseName());

// ---------------------------------------------------------------------------
// Clients that only hold a connection: --idle, and the descriptor limit.

// A connection of the test to the dump on 127.0.0.1 (-1 when it failed);
// its local port in LocalPort.
int ConnectTo(std::uint16_t Port, std::uint16_t* LocalPort = nullptr) {
    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    To.sin_port = htons(Port);
    if (Fd < 0 || ::connect(Fd, reinterpret_cast<sockaddr*>(&To), sizeof To) != 0) {
        if (Fd >= 0) ::close(Fd);
        return -1;
    }
    sockaddr_in Local{};
    socklen_t Length = sizeof Local;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Local), &Length);
    if (LocalPort) *LocalPort = ntohs(Local.sin_port);
    return Fd;
}

// Whether the dump has closed the connection (an end or a reset), waiting
// at most Seconds for it.
bool ClosedByDump(int Fd, double Seconds) {
    pollfd Poll{Fd, POLLIN, 0};
    if (::poll(&Poll, 1, static_cast<int>(Seconds * 1000)) != 1) return false;
    char Byte;
    return ::recv(Fd, &Byte, 1, MSG_DONTWAIT) <= 0;
}

bool SendAll(int Fd, const TBytes& Bytes) {
    return ::send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Bytes.size());
}

// --idle: a client that sends nothing for that long is dropped with an
// "# error:" line that names it, one that keeps sending is kept; without
// --idle the silent client is kept too.
struct TIdleCase {
    const char* Name;
    std::vector<std::string> Options;
    bool Dropped;
};

const TIdleCase kIdleCases[] = {
    {"Idle", {"--idle", "1"}, true},
    {"Default", {}, false},
};

class TcpIdleTest : public ::testing::TestWithParam<TIdleCase> {};

TEST_P(TcpIdleTest, SilentClientDroppedOnlyWithIdle) {
    const TIdleCase& C = GetParam();
    TDump Dump(C.Options, "osc.tcp://:0");
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    std::uint16_t SilentPort = 0;
    const int Silent = ConnectTo(Dump.Port(), &SilentPort);
    const int Talking = ConnectTo(Dump.Port());
    ASSERT_GE(Silent, 0);
    ASSERT_GE(Talking, 0);
    // The talking client sends every 0.1 s for 2.5 s: never a second apart.
    constexpr int kMessages = 25;
    for (int I = 0; I < kMessages; ++I) {
        EXPECT_TRUE(SendAll(Talking, SizeFramed(Message("/talk", ",i", {Int(static_cast<std::uint32_t>(I))}))));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(Dump.WaitLines(kMessages)) << Dump.Err();
    EXPECT_EQ(ClosedByDump(Silent, C.Dropped ? 10 : 0), C.Dropped);
    EXPECT_FALSE(ClosedByDump(Talking, 0));
    ::close(Silent);
    ::close(Talking);
    Dump.Stop();
    const std::vector<std::string> Errors = ErrorLines(Dump.Err());
    if (C.Dropped) {
        ASSERT_EQ(Errors.size(), 1u) << Dump.Err();
        EXPECT_EQ(Errors[0].rfind("# error: 127.0.0.1:" + std::to_string(SilentPort) + ": ", 0), 0u) << Errors[0];
    } else {
        EXPECT_TRUE(Errors.empty()) << Dump.Err();
    }
}

INSTANTIATE_TEST_SUITE_P(Options, TcpIdleTest, ::testing::ValuesIn(kIdleCases), testnames::TCaseName());

// The count of the "# error: N connection(s) refused: ..." lines, added
// up, and the number of those lines.
std::pair<long long, std::size_t> Refused(const std::string& Err) {
    long long Sum = 0;
    std::size_t Told = 0;
    for (const std::string& Line : ErrorLines(Err)) {
        const std::size_t At = Line.find(" refused: ");
        if (At == std::string::npos) continue;
        Sum += std::stoll(Line.substr(std::string_view("# error: ").size()));
        ++Told;
    }
    return {Sum, Told};
}

// At its descriptor limit (lowered by the shell that starts it) the dump
// closes at once each connection it has no descriptor for, and counts them
// on at most one line a second; once the connections it holds end, a new
// client is read.
TEST(TcpLimitTest, RefusedConnectionsAreCountedOnALineASecond) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers open descriptors of their own at any time (UBSan's
    // check of a dynamic type tests the memory it reads through a pipe), so
    // a sanitized dump at its descriptor limit reports a false "invalid
    // vptr" and stops: this test runs in the plain builds only.
    GTEST_SKIP() << "a sanitized process cannot run at its descriptor limit";
#endif
    constexpr int kLimit = 32;
    constexpr int kConnections = 100;
    TDump Dump({"-4"}, "osc.tcp://:0",
               {"/bin/sh", "-c", "ulimit -n " + std::to_string(kLimit) + R"( && exec "$0" "$@")"});
    ASSERT_NE(Dump.Port(), 0) << Dump.Err();
    const auto Start = TClock::now();
    std::vector<int> Held;
    for (int I = 0; I < kConnections; ++I) {
        Held.push_back(ConnectTo(Dump.Port()));
        ASSERT_GE(Held.back(), 0) << I;
    }
    // Every connection beyond the limit is closed, and counted once told.
    long long Closed = 0;
    const auto Settled = [&] {
        Closed = 0;
        for (const int Fd : Held) Closed += ClosedByDump(Fd, 0);
        return Closed >= kConnections - kLimit && Refused(Dump.Err()).first == Closed;
    };
    EXPECT_TRUE(Dump.Process().WaitFor(Settled, 10)) << Closed << " closed\n" << Dump.Err();
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    EXPECT_LE(Refused(Dump.Err()).second, static_cast<std::size_t>(Seconds) + 2) << Dump.Err();
    EXPECT_NE(Dump.Err().find(" refused: Too many open files"), std::string::npos) << Dump.Err();

    for (const int Fd : Held) ::close(Fd);
    const TBytes After = SizeFramed(Message("/after", ","));
    bool Read = false;
    // The dump sees the held connections end in its next round.
    for (int Try = 0; Try < 20 && !Read; ++Try) {
        const int Fd = ConnectTo(Dump.Port());
        if (Fd >= 0 && !ClosedByDump(Fd, 0.1) && SendAll(Fd, After)) Read = Dump.WaitText("/after", 2);
        if (Fd >= 0) ::close(Fd);
    }
    EXPECT_TRUE(Read) << Dump.Err();
    EXPECT_TRUE(Dump.Stop().Exited);
}

}  // namespace
