// An error that the network can cause many times a second (a connection
// refused at the descriptor limit, a packet that a forward target cannot
// take): told at once the first time, then at most once an interval with
// the count of the times since the line before, so that a flood of them
// cannot flood standard error.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace OscTool {

class TErrorCount {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr TClock::duration kInterval = std::chrono::seconds(1);

    // Times more, for Reason (a line tells the last reason given).
    void Add(std::string_view Reason, std::size_t Times = 1) {
        FCount += Times;
        FReason = Reason;
    }
    // The count to tell at Now, which starts the count again; 0 when none
    // is held or the interval since the last line has not passed. At
    // TClock::time_point::max() (the end), all that is held.
    std::size_t Take(TClock::time_point Now) {
        if (FCount == 0 || Now < Due()) return 0;
        FTold = Now;
        FEverTold = true;
        return std::exchange(FCount, 0);
    }
    const std::string& Reason() const { return FReason; }
    // When Take has a count to tell: max() while none is held.
    TClock::time_point Due() const {
        if (FCount == 0) return TClock::time_point::max();
        if (!FEverTold) return TClock::time_point{};  // at once
        return FTold < TClock::time_point::max() - kInterval ? FTold + kInterval : TClock::time_point::max();
    }

private:
    std::size_t FCount = 0;
    std::string FReason;
    TClock::time_point FTold;
    bool FEverTold = false;
};

}  // namespace OscTool
