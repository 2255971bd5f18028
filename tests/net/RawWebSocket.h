// A WebSocket client written byte by byte over a plain TCP socket, for the
// tests that send what a good client never would (unmasked frames, broken
// handshakes, garbage) or that must not read: frames are made and taken
// apart here, the socket waits on the test's TLoop like everything else.
#pragma once

#include "Loop.h"
#include "OSCNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rawws {

enum TOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// A frame from the client: masked (with a fixed key) unless told not to;
// Length, when given, is the length the header claims, whatever follows.
inline std::string Frame(std::uint8_t Opcode, std::string_view Payload, bool Fin = true, bool Masked = true,
                         std::optional<std::uint64_t> Length = std::nullopt) {
    const std::uint64_t Claimed = Length.value_or(Payload.size());
    std::string Out;
    Out += static_cast<char>((Fin ? 0x80 : 0) | Opcode);
    const char Mask = Masked ? static_cast<char>(0x80) : 0;
    if (Claimed < 126) {
        Out += static_cast<char>(Mask | static_cast<char>(Claimed));
    } else if (Claimed < 65536) {
        Out += static_cast<char>(Mask | 126);
        Out += static_cast<char>(Claimed >> 8);
        Out += static_cast<char>(Claimed & 0xff);
    } else {
        Out += static_cast<char>(Mask | 127);
        for (int Shift = 56; Shift >= 0; Shift -= 8) Out += static_cast<char>((Claimed >> Shift) & 0xff);
    }
    const char Key[4] = {0x12, 0x34, 0x56, 0x78};
    if (Masked) Out.append(Key, 4);
    for (std::size_t I = 0; I < Payload.size(); ++I)
        Out += Masked ? static_cast<char>(Payload[I] ^ Key[I % 4]) : Payload[I];
    return Out;
}

inline std::string CloseFrame(std::uint16_t Code) {
    const char Payload[2] = {static_cast<char>(Code >> 8), static_cast<char>(Code & 0xff)};
    return Frame(Close, std::string_view(Payload, 2));
}

// The opening request of a client for Path, with its fields as given.
inline std::string Upgrade(const std::string& Path,
                           const std::string& Key = "dGhlIHNhbXBsZSBub25jZQ==", const std::string& Version = "13") {
    return "GET " + Path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           Key + "\r\nSec-WebSocket-Version: " + Version + "\r\n\r\n";
}

struct TFrame {
    std::uint8_t Opcode = 0;
    bool Fin = false;
    std::string Payload;
    // The code of a close frame, 0 when it has none.
    std::uint16_t CloseCode() const {
        return Opcode == Close && Payload.size() >= 2
                   ? static_cast<std::uint16_t>(static_cast<std::uint8_t>(Payload[0]) << 8 |
                                                static_cast<std::uint8_t>(Payload[1]))
                   : 0;
    }
};

// Takes one whole frame of the server's (unmasked) off the front of In.
inline bool TakeFrame(std::string& In, TFrame& Out) {
    if (In.size() < 2) return false;
    const auto Byte = [&](std::size_t I) { return static_cast<std::uint8_t>(In[I]); };
    std::size_t Header = 2;
    std::uint64_t Length = Byte(1) & 0x7f;
    if (Length == 126) {
        Header = 4;
        if (In.size() < Header) return false;
        Length = std::uint64_t{Byte(2)} << 8 | Byte(3);
    } else if (Length == 127) {
        Header = 10;
        if (In.size() < Header) return false;
        Length = 0;
        for (std::size_t I = 2; I < 10; ++I) Length = Length << 8 | Byte(I);
    }
    if (In.size() < Header + Length) return false;
    Out.Opcode = Byte(0) & 0x0f;
    Out.Fin = (Byte(0) & 0x80) != 0;
    Out.Payload = In.substr(Header, Length);
    In.erase(0, Header + Length);
    return true;
}

// A TCP connection to a loopback port whose reading and writing wait on
// Loop. It reads only while Reading is set.
class TRawClient {
public:
    TRawClient(OSCNet::TLoop& Loop, std::uint16_t Port, int ReceiveBuffer = 0) : FLoop(Loop) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connecting, so that the window is small from the start.
        if (ReceiveBuffer > 0) ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_port = htons(Port);
        To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Connected = ::connect(FFd, reinterpret_cast<const sockaddr*>(&To), sizeof To) == 0;
        ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) | O_NONBLOCK);
        Update();
    }
    ~TRawClient() {
        FWatch.Cancel();
        ::close(FFd);
    }

    void Write(const std::string& Bytes) {
        FOut += Bytes;
        Flush();
        Update();
    }
    void SetReading(bool On) {
        Reading = On;
        Update();
    }
    // The local port, which the server names the client by.
    std::uint16_t Port() const { return OSCNet::LocalPortOf(FFd); }
    // Ends the sending half (the server reads the end of the stream).
    void ShutdownWrite() { ::shutdown(FFd, SHUT_WR); }

    // The status of the HTTP answer once its header is whole (0 before),
    // its header taken off In.
    int TakeAnswer(std::string* Header = nullptr) {
        const std::size_t End = In.find("\r\n\r\n");
        if (End == std::string::npos || In.size() < 12) return 0;
        const int Status = std::stoi(In.substr(9, 3));
        if (Header) *Header = In.substr(0, End + 4);
        In.erase(0, End + 4);
        return Status;
    }

    bool Connected = false;
    bool Reading = true;
    bool Ended = false;  // the server closed its half (and so this one did)
    std::string In;      // what came and was not taken yet

private:
    void Flush() {
        while (!FOut.empty()) {
            const ssize_t Sent = ::send(FFd, FOut.data(), FOut.size(), MSG_NOSIGNAL);
            if (Sent <= 0) return;
            FOut.erase(0, static_cast<std::size_t>(Sent));
        }
    }
    void Update() {
        const unsigned Want =
            (Reading && !Ended ? OSCNet::TLoop::Readable : 0u) | (FOut.empty() ? 0u : OSCNet::TLoop::Writable);
        if (Want == FWant && FWatch.Active()) return;
        FWatch.Cancel();
        FWant = Want;
        if (Want == 0) return;
        FWatch = FLoop.Watch(FFd, Want, [this](unsigned Ready) {
            if (Ready & OSCNet::TLoop::Readable) {
                char Buffer[65536];
                const ssize_t Got = ::recv(FFd, Buffer, sizeof Buffer, 0);
                if (Got > 0)
                    In.append(Buffer, static_cast<std::size_t>(Got));
                else if (Got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // As any client: the server's end is answered with ours.
                    Ended = true;
                    ShutdownWrite();
                }
            }
            if (Ready & OSCNet::TLoop::Writable) Flush();
            Update();
        });
    }

    OSCNet::TLoop& FLoop;
    int FFd = -1;
    std::string FOut;
    unsigned FWant = 0;
    OSCNet::TLoop::THandle FWatch;
};

}  // namespace rawws
