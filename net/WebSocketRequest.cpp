// The judging of a WebSocket server's opening request (see
// WebSocketRequest.h).
#include "WebSocketRequest.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <boost/asio/buffer.hpp>

namespace OSCNet::WebSocketRequest {

namespace http = boost::beast::http;

// Limits, reads and judges the opening request, and builds the reply to a refused one. Received
// bytes go through TReader::Feed until it returns non-zero: after 1 the parsed request is ready
// for Judge, after -1 the parser's message goes to Unreadable. Both give a verdict, and one with a
// non-zero status is what Answer turns into an HTTP response. JudgeBytes runs the reading and
// judging in one call on a fixed run of bytes.
void Limit(TParser& Parser) {
    Parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    Parser.body_limit(kBodyLimit);
}

namespace {

// A field's value or a target as the error line shows it: printable ASCII,
// at most 80 characters.
std::string Shown(std::string_view Text) {
    std::string Result;
    // Control bytes and bytes above 126 become '?', so a CR LF in the input cannot split the error
    // line.
    for (const char C : Text.substr(0, 80)) Result += (C >= 0x20 && C < 0x7f) ? C : '?';
    if (Text.size() > 80) Result += "...";
    return Result;
}

TVerdict Refused(unsigned Status, std::string Error) { return {Status, std::move(Error)}; }

}  // namespace

bool IsKey(std::string_view Key) {
    // 16 bytes are 22 base64 digits and "==": the last digit holds 2 bits
    // of the last byte and 4 bits of padding, which must be 0.
    if (Key.size() != 24 || Key[22] != '=' || Key[23] != '=') return false;
    const auto Digit = [](char C) {
        if (C >= 'A' && C <= 'Z') return C - 'A';
        if (C >= 'a' && C <= 'z') return C - 'a' + 26;
        if (C >= '0' && C <= '9') return C - '0' + 52;
        if (C == '+') return 62;
        if (C == '/') return 63;
        return -1;
    };
    for (std::size_t I = 0; I < 22; ++I)
        if (Digit(Key[I]) < 0) return false;
    // Digit 21 must be a multiple of 16: 'Q' (16) passes, while 'R' (17) leaves a padding bit set
    // and is refused.
    return (Digit(Key[21]) & 0x0f) == 0;
}

// The first failed test decides the status, so a plain GET for a wrong path gets 426, not 404.
TVerdict Judge(const TRequest& Request, const std::string& Path) {
    const std::string Line = std::string(Request.method_string()) + " " + Shown(Request.target());
    if (!boost::beast::websocket::is_upgrade(Request)) return Refused(426, "not a WebSocket upgrade: " + Line);
    if (!Path.empty()) {
        const std::string_view Target = Request.target();
        // Without a '?' find returns npos and substr keeps the whole target. "/a?x=1" is compared
        // as "/a"; the match is exact, so "/a/" differs from "/a".
        if (Target.substr(0, Target.find('?')) != Path)
            return Refused(404, "no WebSocket at " + Shown(Request.target()) + " (the path is " + Path + ")");
    }
    if (Request.find(http::field::host) == Request.end()) return Refused(400, "bad opening handshake: no Host field");
    const auto Key = Request.find(http::field::sec_websocket_key);
    if (Key == Request.end()) return Refused(400, "bad opening handshake: no Sec-WebSocket-Key field");
    if (!IsKey(Key->value()))
        return Refused(
            400, "bad opening handshake: Sec-WebSocket-Key '" + Shown(Key->value()) + "' is not 16 bytes in base64");
    const auto Version = Request.find(http::field::sec_websocket_version);
    if (Version == Request.end()) return Refused(400, "bad opening handshake: no Sec-WebSocket-Version field");
    if (Version->value() != "13")
        return Refused(426, "bad opening handshake: Sec-WebSocket-Version '" + Shown(Version->value()) + "', not 13");
    return {};
}

TVerdict Unreadable(const std::string& ParserMessage) { return Refused(400, "not an HTTP request: " + ParserMessage); }

TResponse Answer(const TVerdict& Verdict, const TRequest* Request) {
    TResponse Response;
    // Request is null when no request could be parsed; 11 is Beast's number for HTTP/1.1.
    Response.version(Request ? Request->version() : 11);
    Response.result(Verdict.Status);
    Response.set(http::field::content_type, "text/plain; charset=utf-8");
    Response.set(http::field::connection, "close");
    switch (Verdict.Status) {
        case 426:
            // RFC 7231: a 426 names the protocol to change to; RFC 6455: a
            // version the server does not speak is answered with its own.
            Response.set(http::field::upgrade, "websocket");
            // Judge gives 426 both for a non-upgrade and for a wrong version; a request that
            // passes is_upgrade can only be the second case.
            if (Request && Request->find(http::field::sec_websocket_version) != Request->end() &&
                boost::beast::websocket::is_upgrade(*Request))
                Response.set(http::field::sec_websocket_version, "13");
            Response.body() = "This server speaks WebSocket: connect with a WebSocket client.\n";
            break;
        case 404: Response.body() = "No WebSocket is served at this path.\n"; break;
        default: Response.body() = "Bad request: " + Verdict.Error + "\n"; break;
    }
    Response.keep_alive(false);
    // Comes after the body is set, because it derives Content-Length from it.
    Response.prepare_payload();
    return Response;
}

TReader::TReader() {
    Limit(FParser);
    FParser.eager(true);
}

// FFed is an offset into All, so each call must pass the same bytes with new ones added at the
// end. Bytes after the end of the request stay unread.
int TReader::Feed(std::string_view All, std::string& Error) {
    boost::beast::error_code Failure;
    while (!FParser.is_done() && FFed < All.size()) {
        const std::size_t Taken = FParser.put(boost::asio::buffer(All.data() + FFed, All.size() - FFed), Failure);
        FFed += Taken;
        // Not an error: the unconsumed tail, such as half a header, is offered again with the next
        // bytes.
        if (Failure == http::error::need_more) return 0;
        if (Failure) {
            Error = Failure.message();
            return -1;
        }
        // Ends the loop when the parser takes nothing, which would otherwise repeat forever.
        if (Taken == 0) return 0;
    }
    return FParser.is_done() ? 1 : 0;
}

TVerdict JudgeBytes(std::string_view Bytes, const std::string& Path, bool& Complete) {
    TReader Reader;
    std::string Error;
    const int Read = Reader.Feed(Bytes, Error);
    // Refused bytes count as complete too. Check this before the verdict: an unfinished request
    // also returns status 0.
    Complete = Read != 0;
    if (Read < 0) return Unreadable(Error);
    if (Read == 0) return {};
    return Judge(Reader.Request(), Path);
}

}  // namespace OSCNet::WebSocketRequest
