// Flood of the window's server port: a sender thread throws a long mix of
// valid, malformed, empty and oversized datagrams at 127.0.0.1 as fast as it
// can while the window's event loop runs. Every datagram that reaches the
// receive handler is identified and what the server group shows for it is
// checked; the event loop must keep answering a 10 ms timer throughout, and
// the server must still show a datagram sent after the flood. Two floods:
// a broad mix, and one of mostly the longest texts a datagram can carry.
//
// The numbers (datagrams sent and handled, handled per second, the largest
// timer delay) are printed and recorded as test properties.
#include "form_fixture.h"
#include "loopback_peer.h"
#include "TestNames.h"

#include "platform/Locale.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace Loopback;

namespace {

// Sanitizer builds run several times slower; they send fewer datagrams.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// The flood: at least MinDatagrams and at least MinFloodMs long, and never
// more than MaxDatagrams or MaxFloodMs, whichever bound comes first.
constexpr std::uint32_t MinDatagrams = Sanitized ? 30'000 : 100'000;
constexpr std::uint32_t MaxDatagrams = Sanitized ? 200'000 : 1'000'000;
constexpr std::int64_t MinFloodMs = 3'000;
constexpr std::int64_t MaxFloodMs = 60'000;

// The event loop must answer within this much of a timer's due time.
constexpr std::int64_t TickMs = 10;
constexpr std::int64_t MaxTimerDelayMs = 100;

// The largest datagram the server takes; longer ones are dropped unseen.
constexpr std::size_t LargestDatagram = 8192;

constexpr std::uint32_t FloatOneAndAHalf = 0x3FC00000u;
constexpr std::uint32_t FloatNaN = 0x7FC00000u;
constexpr std::uint32_t FloatMinusInfinity = 0xFF800000u;

// A small deterministic generator, seeded per datagram.
struct TRandom {
    std::uint64_t State;
    std::uint64_t Next() {
        std::uint64_t Z = (State += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        return Z ^ (Z >> 31);
    }
    std::uint32_t Below(std::uint32_t Bound) { return static_cast<std::uint32_t>(Next() % Bound); }
};

// Bytes below 0x80 that can neither start a literal "/test" nor act as a
// wildcard: a message or bundle made only of them matches no local address
// beginning with "/".
const std::string Inert = [] {
    std::string Result;
    for (int C = 0; C < 0x80; ++C)
        if (std::string_view("/*?[{#").find(static_cast<char>(C)) == std::string_view::npos)
            Result.push_back(static_cast<char>(C));
    return Result;
}();

TBytes InertBytes(TRandom& R, std::size_t Count) {
    TBytes Result(Count);
    for (auto& B : Result) B = static_cast<std::uint8_t>(Inert[R.Below(static_cast<std::uint32_t>(Inert.size()))]);
    return Result;
}

// One datagram of the flood and what the server group may show after it.
struct TCase {
    TBytes Bytes;
    // The texts Label6 may hold after this datagram: several where the
    // codec may either give up on a malformed bundle or keep the elements
    // read so far. Empty: any text the handler can produce (an empty label,
    // or argument texts each followed by "|").
    std::vector<QString> Label6;
    bool Oversized = false;  // must never reach the handler
    const char* Kind = "";   // for reports
};

QString Text(const std::string& S) { return QString::fromStdString(S); }

// The float 1.5 as the window writes it.
QString OneAndAHalf() { return QStringLiteral("1") + QChar(Platform::SystemDecimalSeparator()) + QStringLiteral("5"); }

using TMaker = TCase (*)(std::uint32_t N, TRandom& R);

struct TKind {
    const char* Name;
    int Weight[2];  // share of the flood in each mix (TMix)
    TMaker Make;
};

const TKind Kinds[] = {
    {"matching message",
     {8, 1},
     [](std::uint32_t N, TRandom&) -> TCase {
         const std::string Seq = std::to_string(N);
         return {Message("/test", ",sif", {Str("seq-" + Seq), Int(N), Int(FloatOneAndAHalf)}),
                 {Text("seq-" + Seq + "|" + Seq + "|") + OneAndAHalf() + QStringLiteral("|")}};
     }},
    {"other address",
     {2, 1},
     [](std::uint32_t N, TRandom&) -> TCase {
         return {Message(N % 2 ? "/other" : "/Test", ",sif", {Str("no"), Int(N), Int(FloatOneAndAHalf)}), {QString()}};
     }},
    {"bundle, second element matches",
     {2, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         const std::string Seq = std::to_string(N);
         return {Bundle({Message("/nope", ",i", {Int(N)}), Message("/test", ",si", {Str("bundle-" + Seq), Int(N)})}),
                 {Text("bundle-" + Seq + "|" + Seq + "|")}};
     }},
    {"nested bundles, first match depth-first",
     {2, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         const std::string Seq = std::to_string(N);
         return {Bundle({Message("/x", ",s", {Str("x")}),
                         Bundle({Bundle({Message("/test", ",s", {Str("nested-" + Seq)})})}),
                         Message("/test", ",s", {Str("later-" + Seq)})}),
                 {Text("nested-" + Seq + "|")}};
     }},
    {"wildcard pattern",
     {2, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         struct TPattern {
             const char* Pattern;
             bool Matches;
         };
         static const TPattern Patterns[] = {
             {"/t*", true},         {"/te?t", true},    {"/[s-u]est", true}, {"/{foo,test}", true},
             {"*", true},           {"/[!x]est", true}, {"/t?", false},      {"/[!t]est", false},
             {"/{foo,bar}", false}, {"/test/*", false}, {"/[test", false},   {"/{test", false},
         };
         const TPattern& P = Patterns[N % std::size(Patterns)];
         const std::string Seq = std::to_string(N);
         return {Message(P.Pattern, ",s", {Str("wild-" + Seq)}), {P.Matches ? Text("wild-" + Seq + "|") : QString()}};
     }},
    {"runs of stars",
     {1, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         // Thousands of "*": a matcher that tries every split never ends.
         const std::string Seq = std::to_string(N);
         const bool Matches = N % 2 == 0;
         const std::string Pattern = std::string(3000, '*') + (Matches ? "" : "q");
         return {Message(Pattern, ",s", {Str("stars-" + Seq)}), {Matches ? Text("stars-" + Seq + "|") : QString()}};
     }},
    {"negative int, NaN and infinity",
     {1, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         const std::int64_t Negative = -static_cast<std::int64_t>(N) - 1;
         return {Message("/test", ",iff",
                         {Int(static_cast<std::uint32_t>(Negative)), Int(FloatNaN), Int(FloatMinusInfinity)}),
                 {Text(std::to_string(Negative) + "|NAN|-INF|")}};
     }},
    {"string tags without data",
     {1, 0},
     // A string needs its zero byte inside the datagram: nothing is shown.
     [](std::uint32_t, TRandom&) -> TCase {
         return {Message("/test", ",ss"), {QString()}};
     }},
    {"number tags without data",
     {1, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         switch (N % 3) {
             case 0: return {Message("/test", ",iii"), {QString()}};
             case 1: return {Message("/test", ",sif", {Str("cut")}), {QString()}};
             default: return {Cat({Message("/test", ",f"), TBytes{0x3F, 0xC0, 0x00}}), {QString()}};
         }
     }},
    {"truncated int",
     {1, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         return {Cat({Message("/test", ",si", {Str("trunc-" + std::to_string(N))}), TBytes{0x00, 0x2A}}), {QString()}};
     }},
    {"address without type tags",
     {1, 0},
     [](std::uint32_t, TRandom&) -> TCase {
         return {Str("/test"), {QString()}};
     }},
    {"bundle with a bad size word after a match",
     {2, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         // Sizes that loop back, move backwards, overshoot the datagram or
         // name an empty element; the codec may stop with what it has read.
         static const std::uint32_t Sizes[] = {0xFFFFFFFCu, 0xFFFFFFF8u, 0xFFFFFF9Cu, 0x80000000u,
                                               0u,          4000u,       0x7FFFFFFFu, 2u};
         const std::string Seq = std::to_string(N);
         const std::uint32_t Size = Sizes[N % std::size(Sizes)];
         return {Cat({Bundle({Message("/test", ",s", {Str("before-" + Seq)})}), Int(Size), Str("/test"), Str(",s"),
                      Str("after")}),
                 {QString(), Text("before-" + Seq + "|")}};
     }},
    {"bundle whose first size word is bad",
     {1, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         static const std::uint32_t Sizes[] = {0xFFFFFFFCu, 0xFFFFFF00u, 0x80000000u, 0u, 100000u};
         return {Cat({BundleHeader(), Int(Sizes[N % std::size(Sizes)])}), {QString()}};
     }},
    {"nested bundle overshooting its parent",
     {1, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         const std::string Seq = std::to_string(N);
         const TBytes Inner = Bundle({Message("/test", ",s", {Str("inner-" + Seq)})});
         return {Cat({BundleHeader(), Int(static_cast<std::uint32_t>(Inner.size() + 1000)), Inner}),
                 {QString(), Text("inner-" + Seq + "|")}};
     }},
    {"truncated bundle header",
     {1, 0},
     [](std::uint32_t N, TRandom&) -> TCase {
         const std::size_t Lengths[] = {1, 2, 7, 8, 11, 12, 15, 18};  // "#" alone, ..., a cut size word
         const TBytes Full = Cat({BundleHeader(), Int(20)});
         const std::size_t Length = Lengths[N % std::size(Lengths)];
         return {TBytes(Full.begin(), Full.begin() + static_cast<std::ptrdiff_t>(Length)), {QString()}};
     }},
    {"empty datagram",
     {1, 1},
     [](std::uint32_t, TRandom&) -> TCase {
         return {TBytes{}, {QString()}};
     }},
    {"inert random message",
     {2, 0},
     [](std::uint32_t, TRandom& R) -> TCase {
         return {InertBytes(R, 1 + R.Below(600)), {QString()}};
     }},
    {"inert random bundle",
     {1, 0},
     [](std::uint32_t, TRandom& R) -> TCase {
         return {Cat({TBytes{'#'}, InertBytes(R, R.Below(600))}), {QString()}};
     }},
    {"noise",
     {1, 0},
     [](std::uint32_t, TRandom& R) -> TCase {
         TBytes Bytes(R.Below(600));
         for (auto& B : Bytes) B = static_cast<std::uint8_t>(R.Next());
         return {Bytes, {}};
     }},
    {"oversized",
     {2, 1},
     [](std::uint32_t N, TRandom&) -> TCase {
         // A valid matching message, too long to be taken.
         const std::size_t Length = LargestDatagram + 1 + N % 808;  // 8193 ... 9000
         TBytes Bytes = Message("/test", ",s", {Str("too-long")});
         Bytes.resize(Length, 0);
         TCase C{Bytes, {}};
         C.Oversized = true;
         return C;
     }},
    {"largest datagram",
     {1, 8},
     [](std::uint32_t N, TRandom&) -> TCase {
         // Address 8, tags 4, int 4, then a string filling the rest exactly.
         const std::string Long(LargestDatagram - 16 - 1, static_cast<char>('a' + N % 26));
         TBytes Bytes = Message("/test", ",is", {Int(N), Str(Long)});
         return {Bytes, {Text(std::to_string(N) + "|" + Long + "|")}};
     }},
};

// The two floods: a broad mix of everything, and one of mostly the longest
// texts the window can be asked to show, each of which takes the window a
// noticeable time to lay out.
enum TMix { Mixed = 0, LongTexts = 1 };

// The kind of each datagram of a mix, by its number: the kinds interleaved
// by weight.
std::vector<std::size_t> MakeSchedule(TMix Mix) {
    std::vector<std::size_t> Result;
    int MaxWeight = 0;
    for (const TKind& K : Kinds) MaxWeight = std::max(MaxWeight, K.Weight[Mix]);
    for (int Round = 0; Round < MaxWeight; ++Round)
        for (std::size_t I = 0; I < std::size(Kinds); ++I)
            if (Kinds[I].Weight[Mix] > Round) Result.push_back(I);
    return Result;
}

TCase MakeCase(const std::vector<std::size_t>& Schedule, std::uint32_t N) {
    TRandom R{N * 0x2545F4914F6CDD1Dull + 1};
    const TKind& Kind = Kinds[Schedule[N % Schedule.size()]];
    TCase C = Kind.Make(N, R);
    C.Kind = Kind.Name;
    return C;
}

// FNV-1a over the bytes: the ledger tells datagrams apart by it.
std::uint64_t Fingerprint(const std::uint8_t* Data, std::size_t Size) {
    std::uint64_t Hash = 0xCBF29CE484222325ull;
    for (std::size_t I = 0; I < Size; ++I) Hash = (Hash ^ Data[I]) * 0x100000001B3ull;
    return Hash;
}

// The distinct datagrams of a flood, made before it starts, so that the
// sender allocates nothing while it runs; datagram N of the flood is case
// N % size.
constexpr std::uint32_t PoolSize = 2048;

struct TPool {
    std::vector<TCase> Cases;
    std::vector<std::uint64_t> Prints;  // Fingerprint of each case's bytes
};

TPool MakePool(TMix Mix) {
    const std::vector<std::size_t> Schedule = MakeSchedule(Mix);
    TPool Pool;
    for (std::uint32_t N = 0; N < PoolSize; ++N) {
        Pool.Cases.push_back(MakeCase(Schedule, N));
        Pool.Prints.push_back(Fingerprint(Pool.Cases.back().Bytes.data(), Pool.Cases.back().Bytes.size()));
    }
    return Pool;
}

// The pool indexes of the datagrams sent and not yet matched to one that the
// handler received, in sending order. The handler gets a subsequence of
// them (the system drops what does not fit its receive buffer), in the same
// order. The sender adds and the window's thread takes without a lock, so
// the sender can never hold up the window's thread.
class TLedger {
public:
    struct TEntry {
        std::uint32_t Index;
        std::uint32_t Size;
        std::uint64_t Print;
    };

    // False while the window's thread is too far behind; try again.
    bool Add(const TEntry& Entry) {
        const std::uint64_t Head = FHead.load(std::memory_order_relaxed);
        if (Head - FTail.load(std::memory_order_acquire) >= Capacity) return false;
        FRing[Head % Capacity] = Entry;
        FHead.store(Head + 1, std::memory_order_release);
        return true;
    }

    // The index of the first datagram sent with these bytes; the ones
    // before it were dropped on the way and are forgotten.
    std::optional<std::uint32_t> Take(const Platform::TIdBytes& Data) {
        const std::uint64_t Head = FHead.load(std::memory_order_acquire);
        const std::uint64_t Print = Fingerprint(Data.data(), Data.size());
        std::uint64_t Tail = FTail.load(std::memory_order_relaxed);
        std::optional<std::uint32_t> Found;
        while (Tail < Head && !Found) {
            const TEntry& Entry = FRing[Tail % Capacity];
            if (Entry.Size == Data.size() && Entry.Print == Print) Found = Entry.Index;
            ++Tail;
        }
        FTail.store(Tail, std::memory_order_release);
        return Found;
    }

private:
    static constexpr std::uint64_t Capacity = 1u << 18;
    std::vector<TEntry> FRing = std::vector<TEntry>(Capacity);
    std::atomic<std::uint64_t> FHead{0};
    std::atomic<std::uint64_t> FTail{0};
};

struct TSenderStats {
    std::atomic<std::uint32_t> Sent{0};
    std::atomic<std::uint32_t> Oversized{0};
    std::atomic<std::uint32_t> SendErrors{0};
    std::atomic<std::int64_t> ElapsedMs{0};
    std::atomic<bool> Done{false};
    std::atomic<bool> SocketFailed{false};
};

// Sends the flood from its own socket to 127.0.0.1:Port until the bounds
// above or a stop request end it.
void Flood(std::stop_token Stop, const TPool& Pool, std::uint16_t Port, TLedger& Ledger, TSenderStats& Stats) {
    const auto Start = std::chrono::steady_clock::now();
    const auto Elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    };
    const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (Fd < 0) {
        Stats.SocketFailed = true;
        Stats.Done = true;
        return;
    }
    const timeval SendTimeout{1, 0};  // a send never blocks for long
    ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &SendTimeout, sizeof(SendTimeout));
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    To.sin_port = htons(Port);

    for (std::uint32_t N = 0; N < MaxDatagrams && !Stop.stop_requested(); ++N) {
        const std::int64_t Ms = Elapsed();
        if (Ms >= MaxFloodMs || (N >= MinDatagrams && Ms >= MinFloodMs)) break;
        const std::uint32_t Index = N % PoolSize;
        const TCase& C = Pool.Cases[Index];
        if (!C.Oversized) {
            // Noted before it can arrive.
            const TLedger::TEntry Entry{Index, static_cast<std::uint32_t>(C.Bytes.size()), Pool.Prints[Index]};
            while (!Ledger.Add(Entry) && !Stop.stop_requested() && Elapsed() < MaxFloodMs) std::this_thread::yield();
        }
        const ssize_t Result =
            ::sendto(Fd, C.Bytes.data(), C.Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&To), sizeof(To));
        if (Result == static_cast<ssize_t>(C.Bytes.size())) {
            ++Stats.Sent;
            if (C.Oversized) ++Stats.Oversized;
        } else {
            ++Stats.SendErrors;
        }
    }
    ::close(Fd);
    Stats.ElapsedMs = Elapsed();
    Stats.Done = true;
}

// How long the calling thread has waited, ready to run, for a core, in
// nanoseconds; -1 where the system does not tell.
std::int64_t RunQueueWaitNs() {
    std::FILE* const File = std::fopen("/proc/thread-self/schedstat", "r");
    if (!File) return -1;
    unsigned long long Running = 0, Waiting = 0;
    const int Read = std::fscanf(File, "%llu %llu", &Running, &Waiting);
    std::fclose(File);
    return Read == 2 ? static_cast<std::int64_t>(Waiting) : -1;
}

// One datagram from a fresh socket, as from a sender that took no part in
// the flood.
bool SendOne(std::uint16_t Port, const TBytes& Bytes) {
    const TPeer Sender(AF_INET);
    return Sender.Ok() && Sender.SendTo(Port, Bytes);
}

// The last argument's text of a well-formed Label6 text ("a|b|" gives "b").
QString LastArgument(const QString& Label6) {
    const QStringList Pieces = Label6.split(u'|');
    return Pieces.size() >= 2 ? Pieces[Pieces.size() - 2] : QString();
}

std::string Shorten(const QString& Text) {
    std::string S = Text.toStdString();
    if (S.size() > 120) S = S.substr(0, 120) + "...(" + std::to_string(S.size()) + " bytes)";
    return S;
}

class FloodTest : public FormFixture, public ::testing::WithParamInterface<TMix> {
protected:
    // What the handler met, checked datagram by datagram.
    struct TObserved {
        std::uint64_t Handled = 0;
        std::uint64_t Shown = 0;      // a non-empty Label6 that was checked exactly
        std::uint64_t Unknown = 0;    // bytes that were never sent
        std::uint64_t Oversized = 0;  // longer than the server takes
        std::uint64_t WrongTexts = 0;
        std::vector<std::string> Faults;  // the first few, for the failure message
        std::chrono::steady_clock::time_point LastHandled;
        std::int64_t MaxHandlerNs = 0;  // the longest single handler run
        std::string SlowestKind;
    };

    void Fault(const std::string& What) {
        if (Observed.Faults.size() < 10) Observed.Faults.push_back(What);
    }

    void Check(const Platform::TIdBytes& Data, const TCase* Case) {
        const QString Shown = Form->Label6->Caption();
        if (Data.size() > LargestDatagram) {
            ++Observed.Oversized;
            Fault("a datagram of " + std::to_string(Data.size()) + " bytes reached the handler");
            return;
        }
        if (!Case) {
            ++Observed.Unknown;
            Fault("the handler got " + std::to_string(Data.size()) + " bytes that were never sent");
            return;
        }
        if (Case->Label6.empty()) {
            // Anything the handler can write: nothing, or argument texts
            // each followed by "|".
            if (!Shown.isEmpty() && !Shown.endsWith(u'|')) {
                ++Observed.WrongTexts;
                Fault(std::string(Case->Kind) + ": Label6 is \"" + Shorten(Shown) + "\"");
            }
            return;
        }
        if (std::find(Case->Label6.begin(), Case->Label6.end(), Shown) == Case->Label6.end()) {
            ++Observed.WrongTexts;
            Fault(std::string(Case->Kind) + ": Label6 is \"" + Shorten(Shown) + "\", expected \"" +
                  Shorten(Case->Label6.back()) + "\"");
            return;
        }
        if (Case->Label6.size() == 1 && !Shown.isEmpty()) {
            ++Observed.Shown;
            const QString Edit = Form->ReceiveArgumentsEdit->text();
            if (Edit != LastArgument(Shown)) {
                ++Observed.WrongTexts;
                Fault(std::string(Case->Kind) + ": ReceiveArgumentsEdit is \"" + Shorten(Edit) + "\" beside Label6 \"" +
                      Shorten(Shown) + "\"");
            }
        }
    }

    // Builds the window on a system-chosen port and counts and checks every
    // datagram that reaches its handler, which still does all the work.
    void CreateObservedForm() {
        TForm1& F = CreateForm(QByteArray("[Settings]\nSPort=0\n"));
        const auto Handler = F.FUDPServer->OnUDPRead;
        ASSERT_TRUE(Handler);
        F.FUDPServer->OnUDPRead = [this, Handler](const Platform::TIdBytes& Data,
                                                  const Platform::TIdSocketHandle& Binding) {
            ++Observed.Handled;
            Observed.LastHandled = std::chrono::steady_clock::now();
            if (!Checking) {
                Handler(Data, Binding);
                return;
            }
            const std::optional<std::uint32_t> Index = Ledger.Take(Data);
            const TCase* Case = Index ? &Pool.Cases[*Index] : nullptr;
            if (Case && Case->Bytes != Data) Case = nullptr;  // not what was sent
            const auto Start = std::chrono::steady_clock::now();
            Handler(Data, Binding);
            const std::int64_t Ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Start).count();
            if (Ns > Observed.MaxHandlerNs) {
                Observed.MaxHandlerNs = Ns;
                Observed.SlowestKind = Case ? Case->Kind : "unknown";
            }
            Check(Data, Case);
        };
    }

    const TPool Pool = MakePool(GetParam());
    TLedger Ledger;
    TObserved Observed;
    bool Checking = true;  // false: datagrams pass unchecked
};

TEST_P(FloodTest, SurvivesShowsOnlyCorrectTextsStaysResponsiveAndStillReceives) {
    QElapsedTimer Runtime;
    Runtime.start();
    ASSERT_NO_FATAL_FAILURE(CreateObservedForm());
    ASSERT_TRUE(Form->FUDPServer->Active());
    const std::uint16_t Port = Form->FUDPServer->BoundPortIPv4();
    ASSERT_NE(Port, 0);
    Form->ReceiveAddressEdit->setText(QStringLiteral("/test"));

    // The event loop's lateness: a 10 ms timer notes how much later than
    // due each of its firings comes. Part of that may be time in which this
    // thread was ready to run but the system gave its cores to other work
    // (the sender, other processes); that part is told apart where the
    // system reports it, and the bound applies to the rest: the time the
    // window's own work held the event loop.
    QElapsedTimer Clock;
    std::int64_t LastTickNs = 0;
    std::int64_t LastWaitNs = RunQueueWaitNs();
    std::int64_t MaxDelayNs = 0;     // wall-clock lateness
    std::int64_t MaxOwnDelayNs = 0;  // less the waits for a core
    std::uint64_t Ticks = 0;
    QTimer Ticker;
    Ticker.setTimerType(Qt::PreciseTimer);
    Ticker.setInterval(static_cast<int>(TickMs));
    QObject::connect(&Ticker, &QTimer::timeout, [&] {
        const std::int64_t Now = Clock.nsecsElapsed();
        const std::int64_t Wait = RunQueueWaitNs();
        const std::int64_t Late = Now - LastTickNs - TickMs * 1'000'000;
        MaxDelayNs = std::max(MaxDelayNs, Late);
        MaxOwnDelayNs = std::max(MaxOwnDelayNs, Wait >= 0 && LastWaitNs >= 0 ? Late - (Wait - LastWaitNs) : Late);
        LastTickNs = Now;
        LastWaitNs = Wait;
        ++Ticks;
    });

    TSenderStats Stats;
    const auto FloodStart = std::chrono::steady_clock::now();
    Clock.start();
    Ticker.start();
    {
        std::jthread Sender(Flood, std::cref(Pool), Port, std::ref(Ledger), std::ref(Stats));

        // The window's event loop runs until the flood is over and the
        // server has read what was left queued (nothing handled for 300 ms),
        // within a fixed bound.
        QEventLoop Loop;
        QTimer Watch;
        std::uint64_t HandledBefore = 0;
        QElapsedTimer Quiet;
        Quiet.start();
        QObject::connect(&Watch, &QTimer::timeout, [&] {
            if (Observed.Handled != HandledBefore) {
                HandledBefore = Observed.Handled;
                Quiet.restart();
            }
            if ((Stats.Done && Quiet.elapsed() >= 300) || Clock.elapsed() > MaxFloodMs + 20'000) Loop.quit();
        });
        Watch.start(20);
        Loop.exec();
        Watch.stop();
        Sender.request_stop();
    }  // the sender has ended here
    Ticker.stop();
    ASSERT_FALSE(Stats.SocketFailed);
    ASSERT_TRUE(Stats.Done) << "the flood did not end in time";

    // Handled per second, from the first datagram sent to the last one the
    // handler had.
    const std::uint64_t Handled = Observed.Handled;
    const double HandledSeconds = std::chrono::duration<double>(Observed.LastHandled - FloodStart).count();
    const double PerSecond = HandledSeconds > 0 ? static_cast<double>(Handled) / HandledSeconds : 0.0;

    // Afterwards the server still receives and shows a datagram at once.
    const QString Final = QStringLiteral("after-the-flood|");
    const TBytes FinalDatagram = Message("/test", ",s", {Str("after-the-flood")});
    Checking = false;
    ASSERT_TRUE(SendOne(Port, FinalDatagram));
    const bool FinalShown = WaitUntil([&] { return Form->Label6->Caption() == Final; }, 5000);
    const double MaxDelayMs = static_cast<double>(MaxDelayNs) / 1e6;
    const double MaxOwnDelayMs = static_cast<double>(MaxOwnDelayNs) / 1e6;
    std::ostringstream Report;
    Report << "flood " << (GetParam() == Mixed ? "Mixed" : "LongTexts") << ": sent " << Stats.Sent << " datagrams ("
           << Stats.Oversized << " oversized, " << Stats.SendErrors << " send errors) in " << Stats.ElapsedMs
           << " ms; handled " << Handled << " (" << Observed.Shown << " shown and checked exactly), "
           << static_cast<std::int64_t>(PerSecond) << " handled/s; timer ticks " << Ticks << ", max timer delay "
           << MaxOwnDelayMs << " ms (" << MaxDelayMs << " ms with the waits for a core); runtime " << Runtime.elapsed()
           << " ms; longest handler run " << static_cast<double>(Observed.MaxHandlerNs) / 1e6 << " ms ("
           << Observed.SlowestKind << ")" << (Sanitized ? " (sanitizer build)" : "");
    std::cout << Report.str() << std::endl;
    RecordProperty("DatagramsSent", static_cast<int>(Stats.Sent));
    RecordProperty("DatagramsHandled", static_cast<int>(Handled));
    RecordProperty("HandledPerSecond", static_cast<int>(PerSecond));
    RecordProperty("MaxTimerDelayUs", static_cast<int>(MaxOwnDelayNs / 1000));
    RecordProperty("MaxTimerDelayWallUs", static_cast<int>(MaxDelayNs / 1000));

    std::string Faults;
    for (const std::string& F : Observed.Faults) Faults += "\n  " + F;
    EXPECT_GE(Stats.Sent, MinDatagrams);
    EXPECT_EQ(Observed.WrongTexts, 0u) << Faults;
    EXPECT_EQ(Observed.Unknown, 0u) << Faults;
    EXPECT_EQ(Observed.Oversized, 0u) << Faults;
    EXPECT_GT(Observed.Shown, 0u) << "no matching datagram was handled during the flood";
    EXPECT_GT(Ticks, 0u);
    EXPECT_LT(MaxOwnDelayNs, MaxTimerDelayMs * 1'000'000)
        << "the event loop answered " << MaxOwnDelayMs << " ms late, not counting waits for a core";
    EXPECT_TRUE(FinalShown) << "Label6 is \"" << Shorten(Form->Label6->Caption()) << "\" after the flood";
    EXPECT_EQ(Form->ReceiveArgumentsEdit->text(), QStringLiteral("after-the-flood"));
    EXPECT_TRUE(Errors.isEmpty()) << "a message was shown: " << Errors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Flood, FloodTest, ::testing::Values(Mixed, LongTexts),
                         testnames::NameBy([](TMix Mix) { return Mix == Mixed ? "Mixed" : "LongTexts"; }));

}  // namespace
