// The option values that send and dump read alike (see Commands.h).
#include "Commands.h"
#include "Syntax.h"

namespace OscTool {

using namespace OSCUtils;

// An empty text means size framing; nullopt means auto and is returned only when Auto is true, so
// MakeForwarder, which passes false, can dereference the result unchecked.
std::optional<TOSCFraming> FramingOption(const std::string& Text, bool Auto) {
    if (Text.empty() || Text == "size") return TOSCFraming::Size;
    if (Text == "slip") return TOSCFraming::Slip;
    if (Auto && Text == "auto") return std::nullopt;
    throw EUsage("--framing: '" + Text + "' is not " + (Auto ? "size, slip or auto" : "size or slip"));
}

// An empty name skips the lookup and gives nullopt, which RunDump passes on as a null interface
// pointer.
std::optional<OSCNet::TInterface> InterfaceOption(const std::string& Text) {
    if (Text.empty()) return std::nullopt;
    return Networked([&] { return std::optional(OSCNet::FindInterface(Text)); });
}

}  // namespace OscTool
