// Runs osctool and its peers (liblo's oscsend and oscdump, python3) as child
// processes for the tests: posix_spawn with pipes on standard input, output
// and error, every wait bounded, a child that outlives its test killed. And
// the far side of the network tests: plain UDP sockets on the loopback
// addresses, ports the system chooses or that were checked free.
#pragma once

#include "LoopbackUdp.h"
#include "OscBytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tooltest {

using TBytes = std::vector<std::uint8_t>;
using TClock = std::chrono::steady_clock;

inline const char* ToolPath() { return OSCTOOL_PATH; }

// The tables of cases: each case has a Name, which names its test
// (testnames::TCaseName) and is what a failure shows of it (bring PrintTo in
// with "using").
template <class TCase>
requires requires(const TCase& C) { std::string(C.Name); }
void PrintTo(const TCase& C, std::ostream* Out) { *Out << C.Name; }

// The path of a program on PATH, or empty.
inline std::string FindProgram(const std::string& Name) {
    const char* Path = std::getenv("PATH");
    std::string_view Rest = Path ? Path : "/usr/bin:/bin";
    while (!Rest.empty()) {
        const std::size_t Colon = Rest.find(':');
        const std::string Dir(Rest.substr(0, Colon));
        const std::string Candidate = (Dir.empty() ? "." : Dir) + "/" + Name;
        if (::access(Candidate.c_str(), X_OK) == 0) return Candidate;
        if (Colon == std::string_view::npos) break;
        Rest.remove_prefix(Colon + 1);
    }
    return {};
}

// The lines of a text, without their line ends (a last line without one
// included).
inline std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Result;
    std::size_t Begin = 0;
    while (Begin < Text.size()) {
        std::size_t End = Text.find('\n', Begin);
        if (End == std::string::npos) End = Text.size();
        Result.push_back(Text.substr(Begin, End - Begin));
        Begin = End + 1;
    }
    return Result;
}

// A line without its time column ("SSSSSSSS.FFFFFFFF "), when it has one.
inline std::string WithoutTime(const std::string& Line) {
    if (Line.size() >= 18 && Line[8] == '.' && Line[17] == ' ') return Line.substr(18);
    return Line;
}

inline std::vector<std::string> WithoutTimes(const std::vector<std::string>& Lines) {
    std::vector<std::string> Result;
    for (const std::string& L : Lines) Result.push_back(WithoutTime(L));
    return Result;
}

// How a child ended.
struct TEnded {
    bool Exited = false;    // false: killed by a signal, or still running at the bound
    int Code = -1;          // its exit code when Exited
    bool TimedOut = false;  // it had to be killed at the bound
    double Seconds = 0;     // from its start to its end
};

// One child process with its three standard streams on pipes.
class TProcess {
public:
    // Starts Program with Args (Args[0] is the program's name for itself);
    // Environment entries "NAME=VALUE" are added to this process's own.
    // With Input, it is written to the child's standard input, which is
    // then closed; without, the child's standard input is /dev/null.
    TProcess(const std::string& Program, const std::vector<std::string>& Args,
             std::optional<std::string> Input = std::nullopt, const std::vector<std::string>& Environment = {})
        : FInput(Input ? std::move(*Input) : std::string()), FStart(TClock::now()) {
        int InPipe[2] = {-1, -1};
        int OutPipe[2];
        int ErrPipe[2];
        if (::pipe2(OutPipe, O_CLOEXEC) != 0 || ::pipe2(ErrPipe, O_CLOEXEC) != 0) return;
        if (Input && ::pipe2(InPipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        if (Input)
            posix_spawn_file_actions_adddup2(&Actions, InPipe[0], 0);
        else
            posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&Actions, OutPipe[1], 1);
        posix_spawn_file_actions_adddup2(&Actions, ErrPipe[1], 2);

        std::vector<std::string> Env;
        for (char** E = environ; *E; ++E) {
            const std::string_view Entry(*E);
            bool Replaced = false;
            for (const std::string& Own : Environment)
                if (Entry.substr(0, Entry.find('=') + 1) == std::string_view(Own).substr(0, Own.find('=') + 1))
                    Replaced = true;
            if (!Replaced) Env.emplace_back(Entry);
        }
        Env.insert(Env.end(), Environment.begin(), Environment.end());
        std::vector<char*> Argv;
        std::vector<std::string> ArgsCopy = Args;
        for (std::string& A : ArgsCopy) Argv.push_back(A.data());
        Argv.push_back(nullptr);
        std::vector<char*> Envp;
        for (std::string& E : Env) Envp.push_back(E.data());
        Envp.push_back(nullptr);

        const int Error = ::posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv.data(), Envp.data());
        posix_spawn_file_actions_destroy(&Actions);
        ::close(OutPipe[1]);
        ::close(ErrPipe[1]);
        if (Input) ::close(InPipe[0]);
        FOut = OutPipe[0];
        FErr = ErrPipe[0];
        FIn = Input ? InPipe[1] : -1;
        for (const int Fd : {FOut, FErr, FIn})
            if (Fd >= 0) ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
        if (Error != 0) FPid = -1;
        if (FIn >= 0 && FInput.empty()) CloseInput();
    }

    ~TProcess() {
        if (Running()) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        for (const int Fd : {FOut, FErr, FIn})
            if (Fd >= 0) ::close(Fd);
    }
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    bool Started() const { return FPid > 0; }
    bool Running() const { return FPid > 0 && !FEnded; }
    // The child's process id (to signal it or read /proc/<id>); -1 when it
    // did not start.
    pid_t Pid() const { return FPid; }
    const std::string& Out() const { return FOutText; }
    const std::string& Err() const { return FErrText; }

    // Reads what the child writes until Done() holds, the child ends, or
    // Seconds pass; returns whether Done() held.
    bool WaitFor(const std::function<bool()>& Done, double Seconds) {
        const auto Deadline =
            TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
        for (;;) {
            if (Done()) return true;
            if (FOut < 0 && FErr < 0) return Done();
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
            if (Left <= 0) return Done();
            Pump(static_cast<int>(std::min<long long>(Left, 50)));
        }
    }

    // Waits (reading all the child writes) until the child ends, at most
    // Seconds; a child still running then is killed.
    TEnded Finish(double Seconds) {
        WaitFor([&] { return FOut < 0 && FErr < 0; }, Seconds);
        TEnded Result;
        if (FPid <= 0) return Result;
        if (!FEnded) {
            const auto Deadline =
                TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
            while (!Reap() && TClock::now() < Deadline) ::usleep(5000);
            if (!FEnded) {
                Result.TimedOut = true;
                ::kill(FPid, SIGKILL);
                ::waitpid(FPid, &FStatus, 0);
                FEnded = true;
                FEnd = TClock::now();
            }
        }
        WaitFor([&] { return FOut < 0 && FErr < 0; }, 1);
        Result.Exited = !Result.TimedOut && WIFEXITED(FStatus);
        Result.Code = Result.Exited ? WEXITSTATUS(FStatus) : -1;
        Result.Seconds = std::chrono::duration<double>(FEnd - FStart).count();
        return Result;
    }

    void Signal(int Number) {
        if (Running()) ::kill(FPid, Number);
    }

    // The number of whole lines on standard output so far.
    std::size_t OutLines() const {
        std::size_t N = 0;
        for (const char C : FOutText) N += C == '\n';
        return N;
    }

private:
    bool Reap() {
        if (FEnded) return true;
        if (::waitpid(FPid, &FStatus, WNOHANG) == FPid) {
            FEnded = true;
            FEnd = TClock::now();
        }
        return FEnded;
    }

    void CloseInput() {
        ::close(FIn);
        FIn = -1;
    }

    // One poll over the pipes: reads what is there, writes what the child
    // takes of its input.
    void Pump(int Milliseconds) {
        pollfd Polls[3];
        nfds_t N = 0;
        if (FOut >= 0) Polls[N++] = {FOut, POLLIN, 0};
        if (FErr >= 0) Polls[N++] = {FErr, POLLIN, 0};
        if (FIn >= 0) Polls[N++] = {FIn, POLLOUT, 0};
        if (::poll(Polls, N, Milliseconds) <= 0) {
            Reap();
            return;
        }
        for (nfds_t I = 0; I < N; ++I) {
            if (Polls[I].revents == 0) continue;
            if (Polls[I].fd == FIn) {
                const ssize_t Written = ::write(FIn, FInput.data() + FWritten, FInput.size() - FWritten);
                if (Written > 0) FWritten += static_cast<std::size_t>(Written);
                if ((Written < 0 && errno != EAGAIN) || FWritten == FInput.size()) CloseInput();
                continue;
            }
            int& Fd = Polls[I].fd == FOut ? FOut : FErr;
            std::string& Text = Polls[I].fd == FOut ? FOutText : FErrText;
            char Buffer[65536];
            const ssize_t Read = ::read(Fd, Buffer, sizeof Buffer);
            if (Read > 0) {
                Text.append(Buffer, static_cast<std::size_t>(Read));
            } else if (Read == 0 || errno != EAGAIN) {
                ::close(Fd);
                Fd = -1;
            }
        }
        Reap();
    }

    pid_t FPid = -1;
    int FIn = -1;
    int FOut = -1;
    int FErr = -1;
    std::string FInput;
    std::size_t FWritten = 0;
    std::string FOutText;
    std::string FErrText;
    bool FEnded = false;
    int FStatus = 0;
    TClock::time_point FStart;
    TClock::time_point FEnd;
};

// Runs osctool with Args to its end (at most Seconds) and returns how it
// ended; its output in Out and Err.
struct TRun {
    TEnded Ended;
    std::string Out;
    std::string Err;
};
inline TRun RunTool(const std::vector<std::string>& Args, std::optional<std::string> Input = std::nullopt,
                    const std::vector<std::string>& Environment = {}, double Seconds = 10) {
    std::vector<std::string> Argv{"osctool"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    TProcess P(ToolPath(), Argv, std::move(Input), Environment);
    TRun Run;
    Run.Ended = P.Finish(Seconds);
    Run.Out = P.Out();
    Run.Err = P.Err();
    return Run;
}

// ---------------------------------------------------------------------------
// Loopback UDP.

// A UDP socket on a loopback address (IPv4 or IPv6) and a port the system
// chooses; its waits are in seconds.
class TUdp : public testnet::TUdpPeer {
public:
    explicit TUdp(int Family = AF_INET) : TUdpPeer(Family) {}

    // One datagram within Seconds, and the port it came from.
    std::optional<TBytes> Receive(double Seconds, std::uint16_t* From = nullptr) const {
        return TUdpPeer::Receive(From, static_cast<int>(Seconds * 1000));
    }
};

using testnet::FreeUdpPort;

// ---------------------------------------------------------------------------
// osctool dump as a child.

// "osctool dump [Options] 0" (or another PORT argument, osc.tcp://:0 for
// TCP): started, and its port read from the "# listening on UDP port N" (or
// TCP) line it prints on standard error once it listens (Port() is 0 when it
// did not come within the bound). With a Wrapper, that program runs first
// with its arguments, followed by osctool's path and arguments (a shell that
// lowers a limit and execs the dump).
class TDump {
public:
    explicit TDump(const std::vector<std::string>& Options = {}, const std::string& PortArgument = "0",
                   const std::vector<std::string>& Wrapper = {}) {
        std::vector<std::string> Args = Wrapper;
        Args.push_back(Wrapper.empty() ? "osctool" : ToolPath());
        Args.push_back("dump");
        Args.insert(Args.end(), Options.begin(), Options.end());
        Args.push_back(PortArgument);
        FProcess.emplace(Wrapper.empty() ? ToolPath() : Wrapper[0], Args);
        static constexpr std::string_view kListening = "# listening on ";
        static constexpr std::string_view kPort = " port ";
        const auto Listening = [&]() -> std::size_t {
            const std::string& Err = FProcess->Err();
            const std::size_t At = Err.find(kListening);
            if (At == std::string::npos) return 0;
            const std::size_t End = Err.find('\n', At);
            const std::size_t PortAt = Err.find(kPort, At);
            if (End == std::string::npos || PortAt == std::string::npos || PortAt > End) return 0;
            return PortAt + kPort.size();
        };
        FProcess->WaitFor([&] { return Listening() != 0; }, 10);
        if (const std::size_t At = Listening())
            FPort = static_cast<std::uint16_t>(std::stoul(FProcess->Err().substr(At)));
    }

    std::uint16_t Port() const { return FPort; }
    TProcess& Process() { return *FProcess; }
    const std::string& Out() const { return FProcess->Out(); }
    const std::string& Err() const { return FProcess->Err(); }

    // Waits until standard output has Count lines (at most Seconds).
    bool WaitLines(std::size_t Count, double Seconds = 10) {
        return FProcess->WaitFor([&] { return FProcess->OutLines() >= Count; }, Seconds);
    }
    // Waits until standard output holds Text.
    bool WaitText(const std::string& Text, double Seconds = 10) {
        return FProcess->WaitFor([&] { return FProcess->Out().find(Text) != std::string::npos; }, Seconds);
    }
    // Stops the dump as Ctrl-C would and returns how it ended.
    TEnded Stop() {
        FProcess->Signal(SIGINT);
        return FProcess->Finish(10);
    }
    // Standard error without the "# listening" line.
    std::string Errors() const {
        std::string Result;
        for (const std::string& L : Lines(FProcess->Err()))
            if (L.rfind("# listening", 0) != 0) Result += L + "\n";
        return Result;
    }

private:
    std::optional<TProcess> FProcess;
    std::uint16_t FPort = 0;
};

// ---------------------------------------------------------------------------
// OSC bytes written out by hand.

using oscbytes::Bundle;
using oscbytes::Bytes;
using oscbytes::Cat;
using oscbytes::Int;
using oscbytes::Message;
using oscbytes::Str;

// ---------------------------------------------------------------------------
// Malformed input.

// Nested bundles Depth deep around one message.
inline TBytes Nested(int Depth) {
    TBytes Inner = Message("/deep", ",");
    for (int I = 0; I < Depth; ++I) Inner = Bundle(1, {Inner});
    return Inner;
}

// Datagrams known to stop OSC peers, each refused by osctool's codec (all
// but the deep nesting refused by liblo too).
inline std::vector<TBytes> CrashInputs() {
    const TBytes Header = Bundle(1, {});
    return {
        {},                                                    // empty
        Bytes(std::string_view("#bundle\0\0\0", 10)),          // bundle header cut
        Cat({Header, Int(0xfffffffc)}),                        // element size -4
        Cat({Header, Int(0x80000000), Message("/a", ",")}),    // element size most negative
        Cat({Header, Int(0xfffffff0), Message("/a", ",")}),    // size word looping back
        Cat({Header, Int(0x7fffffff), Message("/a", ",")}),    // element far past the end
        Cat({Header, Int(0), Message("/a", ",")}),             // element size zero
        Cat({Header, Int(8), Message("/a", ",")}),             // element cut inside
        Cat({Header, Bytes("\0\0")}),                          // size word cut
        Nested(2000),                                          // deeper than any peer reads
        Cat({Str("/a"), Str(",s"), Bytes("unterminated")}),    // string without a zero
        Cat({Str("/a"), Str(",S"), Bytes("abcd")}),            // symbol without a zero
        Message("/a", ",b", {Int(0x7fffffff)}),                // blob size huge
        Message("/a", ",b", {Int(0xffffffff)}),                // blob size negative
        Message("/a", ",b", {Int(65500), TBytes(100, 1)}),     // blob past the end
        Message("/a", ",iiii", {Int(1)}),                      // values cut
        Message("/a", ",[[i", {Int(1)}),                       // array left open
        Message("/a", ",]", {}),                               // array never opened
        Cat({Str("/a"), Str(",b"), TBytes(65507 - 8, 0xff)}),  // the largest datagram, a garbage blob size
    };
}

// The seed corpus of the datagram fuzzer, each cut to the largest UDP
// payload, in the order of their names.
inline std::vector<TBytes> CorpusInputs() {
    std::vector<TBytes> Result;
    const std::filesystem::path Corpus = std::filesystem::path(OSC_SOURCE_DIR) / "fuzz" / "corpus" / "fuzz_datagram";
    std::vector<std::filesystem::path> Files;
    for (const auto& Entry : std::filesystem::directory_iterator(Corpus)) Files.push_back(Entry.path());
    std::sort(Files.begin(), Files.end());
    for (const auto& File : Files) {
        std::ifstream In(File, std::ios::binary);
        TBytes Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        if (Bytes.size() > 65507) Bytes.resize(65507);
        Result.push_back(std::move(Bytes));
    }
    return Result;
}

}  // namespace tooltest
