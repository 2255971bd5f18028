// The dump's flow from the sources to the sinks (see Flow.h).
#include "Flow.h"

#include "Commands.h"
#include "Forward.h"
#include "Process.h"

#include <chrono>

namespace OscTool {

using namespace OSCUtils;
using TClock = OSCNet::TLoop::TClock;

TDumpFlow::TDumpFlow(OSCNet::TLoop& Loop, const TPrinter& Printer, TOptions Options,
                     std::unique_ptr<TForwarder> Forwarder)
    : FLoop(Loop),
      FPrinter(Printer),
      FOptions(std::move(Options)),
      FForwarder(std::move(Forwarder)),
      FMaxMessages(FOptions.Count.value_or(static_cast<std::size_t>(-1))),
      // SIGINT and SIGTERM end the run, from the first moment the dump
      // listens; the summary follows.
      FSignals(FLoop.StopOnSignals()) {}

TDumpFlow::~TDumpFlow() = default;

void TDumpFlow::Start() {
    if (FOptions.Stats) FStats.emplace(*FOptions.Stats, FOptions.StatsUnit, FOptions.Drops);
    FLastPacket = TClock::now();
    ArmTimeout();
    ArmStats();
}

// --timeout: one timer, moved on only when it fires before its end (a
// packet came since), so that a flood does not make a timer a packet.
void TDumpFlow::ArmTimeout() {
    if (!FOptions.Timeout) return;
    const auto End = SteadyAfter(FLastPacket, *FOptions.Timeout);
    const auto Now = TClock::now();
    if (End <= Now) {
        FLoop.Stop();
        return;
    }
    FTimeout = FLoop.After(End - Now, [this] { ArmTimeout(); });
}

void TDumpFlow::ArmStats() {
    if (!FStats) return;
    const auto Now = TClock::now();
    FReport = FLoop.After(FStats->NextReport() > Now ? FStats->NextReport() - Now : TClock::duration::zero(), [this] {
        const auto At = TClock::now();
        if (FStats->Due(At)) {
            if (FSource) FSource->ReadDrops(*FStats);
            WriteErr(FStats->Report(At));
        }
        ArmStats();
    });
}

void TDumpFlow::Packet(const TPacket& Packet) {
    // -w: every packet, whatever the pattern prints of it.
    if (FUdpCapture && Packet.Datagram) FUdpCapture->Write(Packet.Fd, *Packet.Datagram, Packet.Bytes, Packet.Arrival);
    if (FTcpCapture && Packet.Flow) FTcpCapture->WriteTcp(*Packet.Flow, Packet.Framing, Packet.Bytes, Packet.Arrival);
    // Read and selected once; the selected messages printed into the
    // round's one buffer in the same pass.
    TVerdict Verdict;
    FAddresses.clear();
    Verdict.Selected = FPrinter.Print(Packet.Bytes, Packet.From, Packet.Arrival, FMaxMessages - FPrinted, FOut, FErrors,
                                      FStats ? &FAddresses : nullptr, Verdict.Valid);
    Verdict.Addresses = FAddresses;
    FPrinted += Verdict.Selected;
    if (FStats) FStats->Add(Packet.Bytes.size(), !Verdict.Valid, Verdict.Addresses);
    // With a pattern, what holds a message it selects.
    if (FForwarder && (Verdict.Selected > 0 || !FOptions.Pattern)) FForwarder->Add(Packet.Bytes);
}

void TDumpFlow::Malformed(std::size_t Bytes, const std::string& Line) {
    FErrors += Line;
    if (FStats) FStats->Add(Bytes, true, {});
}

void TDumpFlow::Drops(std::size_t Socket, std::uint32_t Count) {
    if (FStats) FStats->SetDrops(Socket, Count);
}

void TDumpFlow::EndRound() {
    if (FForwarder) FForwarder->Flush(FErrors);
    if (FUdpCapture) FUdpCapture->Flush();
    if (FTcpCapture) FTcpCapture->Flush();
    if (!FErrors.empty()) {
        WriteErr(FErrors);
        FErrors.clear();
    }
    if (!FOut.empty()) {
        if (!WriteOut(FOut)) FReaderGone = true;
        FOut.clear();
    }
    if (Done()) FLoop.Stop();
}

int TDumpFlow::Run() {
    if (!Done()) FLoop.Run();
    FTimeout.Cancel();
    FReport.Cancel();
    std::string Errors;
    if (FSource) FSource->Finish(Errors);
    if (FForwarder) FForwarder->Finish(FLoop, Errors);
    if (!Errors.empty()) WriteErr(Errors);
    if (FStats) {
        if (FSource) FSource->ReadDrops(*FStats);
        WriteErr(FStats->Summary(TClock::now()));
    }
    return kExitDone;
}

}  // namespace OscTool
