// The io_context under a TLoop, for the units of net/ that put Boost.Asio's
// own objects (sockets, timers, WebSocket streams) on the loop. Included
// only by net/*.cpp: it brings in Boost, which the public headers keep out.
#pragma once

#include "Loop.h"

#include <boost/asio/io_context.hpp>

namespace OSCNet {

struct TLoopAccess {
    static boost::asio::io_context& Context(TLoop& Loop);
};

}  // namespace OSCNet
