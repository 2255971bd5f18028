// fuzz_websocket: what the socket layer itself reads of a WebSocket
// connection before Beast takes over, on any bytes.
//
// - The opening request, read by Beast's HTTP parser as the server feeds it
//   (WebSocketRequest::TReader, given every byte received so far at each
//   step) and judged (upgrade, path, key, version). The input is fed in
//   chunks whose size the first byte chooses, and must be judged exactly as
//   when it comes whole (or, for bytes the parser refuses whole, wait for
//   more); a taken upgrade must have passed each check; the
//   answer to a refused one must carry the verdict's status.
// - The same bytes as a ws:// or wss:// URL: a URL that parses must come
//   back the same from its own Text(), and a refused one must be refused
//   with std::invalid_argument only.
#include "OSCNet.h"
#include "WebSocketRequest.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

namespace Request = OSCNet::WebSocketRequest;

[[noreturn]] void Fail(const char* What, const Request::TVerdict& A, const Request::TVerdict& B) {
    std::fprintf(stderr, "fuzz_websocket: %s: %u '%s' against %u '%s'\n", What, A.Status, A.Error.c_str(), B.Status,
                 B.Error.c_str());
    std::abort();
}

void CheckRequest(std::string_view Bytes, std::size_t Chunk) {
    const std::string Path = "/osc";
    bool Complete = false;
    const Request::TVerdict Whole = Request::JudgeBytes(Bytes, Path, Complete);

    // As the server reads it: a chunk at a time, every byte so far each time.
    Request::TReader Reader;
    std::string Error;
    int Read = 0;
    std::size_t Had = 0;
    while (Read == 0 && Had < Bytes.size()) {
        Had = std::min(Bytes.size(), Had + Chunk);
        Read = Reader.Feed(Bytes.substr(0, Had), Error);
    }
    // Bytes that Beast's parser refuses when they come at once may, in
    // parts, leave it waiting for more: once it has seen part of a header it
    // parses again only when it finds the header's end after where it looked
    // last, and it reads a version only with 8 bytes at hand. The server
    // then waits, within its handshake time and header limit. A request
    // that it reads whole must never wait so.
    const auto Unread = [](const Request::TVerdict& V) { return V.Error.rfind("not an HTTP request: ", 0) == 0; };
    if (Read == 0 && Complete && Unread(Whole)) return;
    if (Read < 0 && !Complete && Error.ends_with("limit exceeded")) return;
    if ((Read != 0) != Complete) Fail("whole and in chunks differ in being complete", Whole, {});
    if (Read == 0) return;
    const Request::TVerdict Fed = Read < 0 ? Request::Unreadable(Error) : Request::Judge(Reader.Request(), Path);
    // Beast measures its limits in other steps when it parses at once than
    // when it parses in parts (the header from the start line or field by
    // field, a chunked body by the chunk): a request near a limit may pass
    // the one way only. Both ways stay within the limits.
    const auto OverLimit = [](const Request::TVerdict& V) { return V.Error.ends_with("limit exceeded"); };
    if (OverLimit(Fed) || OverLimit(Whole)) return;
    // Refused by the parser either way, perhaps for another of its reasons.
    if (Fed.Status != Whole.Status || (Fed.Error != Whole.Error && !(Unread(Fed) && Unread(Whole))))
        Fail("whole and in chunks differ", Whole, Fed);

    switch (Whole.Status) {
        case 0: {
            const Request::TRequest& R = Reader.Request();
            const auto Key = R.find(boost::beast::http::field::sec_websocket_key);
            const auto Version = R.find(boost::beast::http::field::sec_websocket_version);
            if (!boost::beast::websocket::is_upgrade(R) || Key == R.end() || !Request::IsKey(Key->value()) ||
                Version == R.end() || Version->value() != "13" || !Whole.Error.empty())
                Fail("an upgrade taken that fails a check", Whole, {});
            break;
        }
        case 400:
        case 404:
        case 426: {
            if (Whole.Error.empty()) Fail("a refusal without a reason", Whole, {});
            const Request::TResponse Answer = Request::Answer(Whole, Read > 0 ? &Reader.Request() : nullptr);
            if (Answer.result_int() != Whole.Status || Answer.body().empty()) Fail("a wrong answer", Whole, {});
            break;
        }
        default: Fail("a status never answered", Whole, {});
    }
}

void CheckUrl(const std::string& Text) {
    OSCNet::TWebSocketUrl Url;
    try {
        Url = OSCNet::ParseWebSocketUrl(Text);
    } catch (const std::invalid_argument&) {
        return;
    }
    const OSCNet::TWebSocketUrl Again = OSCNet::ParseWebSocketUrl(Url.Text());
    if (Again.Secure != Url.Secure || Again.Host != Url.Host || Again.Port != Url.Port || Again.Path != Url.Path ||
        Url.Host.empty() || Url.Path.empty() || Url.Path[0] != '/') {
        std::fprintf(stderr, "fuzz_websocket: '%s' read as '%s', which reads as '%s'\n", Text.c_str(),
                     Url.Text().c_str(), Again.Text().c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) return 0;
    const std::string_view Bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    CheckRequest(Bytes, 1 + Data[0] % 64);
    CheckUrl(std::string(Bytes));
    return 0;
}
