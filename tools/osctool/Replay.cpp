// osctool send -r and -f: what a replay sends, and its pace.
#include "Replay.h"

#include "OSCUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace OscTool {

using namespace OSCUtils;

using TClock = std::chrono::steady_clock;

std::size_t CutGaps(std::vector<TTimedPacket>& Items, double MaxGap) {
    std::size_t Cut = 0;
    double Before = 0;  // the item before, as recorded
    double Moved = 0;   // and as it is now
    for (TTimedPacket& I : Items) {
        double Gap = I.Offset - Before;
        Before = I.Offset;
        if (Gap > MaxGap) {
            Gap = MaxGap;
            ++Cut;
        }
        // Until the first cut the moments stay as they were, to the bit.
        if (Cut != 0) I.Offset = Moved + Gap;
        Moved = I.Offset;
    }
    return Cut;
}

bool AnyMessageMatches(std::span<const std::uint8_t> Bytes, const std::u16string& Pattern) {
    try {
        const TOSCPacketView Packet(Bytes);
        std::u16string Address;
        for (TOSCPacketWalker Walk(Packet); Walk.Next();) {
            if (!Walk.IsMessage()) continue;
            const std::string_view Text = Walk.Message().Address();
            Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size(), Address);
            if (PatternMatches(Pattern, Address)) return true;
        }
    } catch (const OSCUtils::Exception&) {
    }
    return false;
}

void FilterReplay(std::vector<TTimedPacket>& Items, const std::string& Pattern) {
    const std::u16string Wide = Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(Pattern.data()), Pattern.size());
    std::erase_if(Items, [&](const TTimedPacket& I) { return !AnyMessageMatches(I.Bytes, Wide); });
    const double First = Items.empty() ? 0 : Items.front().Offset;
    for (TTimedPacket& I : Items) I.Offset -= First;
}

bool ShowsProgress(const TSendOptions& Options) {
    return (!Options.File.empty() || !Options.Capture.empty()) && ::isatty(2) == 1;
}

TReplayPacer::TReplayPacer(const std::vector<TTimedPacket>& Items, std::size_t Rounds, double Speed, bool Progress)
    : FSpan(Items.empty() ? 0 : Items.back().Offset),
      FSpeed(Speed),
      FRounds(Rounds),
      FTotal(Items.size() * Rounds),
      FProgress(Progress),
      FStart(TClock::now()),
      FShown(FStart) {}

TReplayPacer::~TReplayPacer() {
    if (FProgress) Show(true);
}

bool TReplayPacer::Wait(std::size_t Round, double Offset) {
    // Round 0 alone: 0 times a span that the sums made infinite is no moment.
    const double At = Round == 0 ? Offset : static_cast<double>(Round) * FSpan + Offset;
    if (At <= 0) return !StopAsked();  // nothing to wait for: no clock read
    FPosition = At;
    return WaitUntil(SteadyAfter(FStart, At / FSpeed));
}

bool TReplayPacer::WaitUntil(TClock::time_point Due) {
    // In steps, so that a signal or the progress line is not kept waiting.
    constexpr auto kStep = std::chrono::milliseconds(100);
    for (auto Now = TClock::now(); Now < Due && !StopAsked(); Now = TClock::now()) {
        std::this_thread::sleep_until(std::min(Due, Now + kStep));
        if (FProgress) Show(false);
    }
    return !StopAsked();
}

void TReplayPacer::Sent() {
    ++FSent;
    if (FProgress) Show(false);
}

void TReplayPacer::Show(bool Last) {
    const auto Now = TClock::now();
    if (!Last && Now - FShown < std::chrono::milliseconds(250)) return;
    FShown = Now;
    const double Elapsed = std::chrono::duration<double>(Now - FStart).count();
    char Line[160];
    std::snprintf(Line, sizeof Line, "\r%.1f s of %.1f s, %zu of %zu sent, %.1f/s\033[K%s", FPosition,
                  FSpan * static_cast<double>(FRounds), FSent, FTotal,
                  Elapsed > 0 ? static_cast<double>(FSent) / Elapsed : 0.0, Last ? "\n" : "");
    WriteErr(Line);
}

}  // namespace OscTool
