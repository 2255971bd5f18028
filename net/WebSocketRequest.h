// What a WebSocket server does with the HTTP request that opens a
// connection: take the upgrade, or answer it with an HTTP error and say why.
// Internal to net/ (it brings in Boost.Beast): the server reads the request
// with Beast's parser and judges it here before Beast accepts it, so that
// every refusal has its own status and error text; the fuzz target
// fuzz_websocket runs the same reading and judging on its bytes.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace OSCNet::WebSocketRequest {

using TRequest = boost::beast::http::request<boost::beast::http::string_body>;
using TParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using TResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The most a request may hold: its start line and fields, and its body (a
// WebSocket upgrade has none; plain HTTP requests are read whole so that
// they can be answered).
inline constexpr std::size_t kHeaderLimit = 8192;
inline constexpr std::size_t kBodyLimit = 65536;

// Gives a parser the limits above.
void Limit(TParser& Parser);

struct TVerdict {
    // 0: take the upgrade (Beast answers 101 Switching Protocols);
    // otherwise the HTTP status of the answer (400, 404 or 426).
    unsigned Status = 0;
    std::string Error;  // the reason, for the error line; empty for 0
};

// Judges a whole request for a server that serves Path (empty: any path).
TVerdict Judge(const TRequest& Request, const std::string& Path);
// The verdict on bytes that Beast's parser refused (Error is its message).
TVerdict Unreadable(const std::string& ParserMessage);
// The answer to a refused request: its status, a short plain text, the
// fields that the status calls for (426: Upgrade; a WebSocket version that
// is not 13: Sec-WebSocket-Version 13), and Connection: close.
TResponse Answer(const TVerdict& Verdict, const TRequest* Request);

// Whether Key is a Sec-WebSocket-Key: 16 bytes in base64 (24 characters).
bool IsKey(std::string_view Key);

// Reads a request as its bytes come: Feed is given every byte received so
// far on the connection each time (what the parser took before is not
// given to it again), and the server keeps them all for Beast's accept.
class TReader {
public:
    TReader();
    // 1: the request is whole; 0: more bytes are needed; -1: the bytes are
    // no request (Error holds the parser's message).
    int Feed(std::string_view All, std::string& Error);
    const TRequest& Request() const { return FParser.get(); }

private:
    TParser FParser;
    std::size_t FFed = 0;
};

// Reads Bytes as one request with a parser limited as the server's, and
// judges it as the server would. Complete is false when Bytes end before
// the request does (the verdict is then empty).
TVerdict JudgeBytes(std::string_view Bytes, const std::string& Path, bool& Complete);

}  // namespace OSCNet::WebSocketRequest
