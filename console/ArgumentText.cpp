/*
 * Reads an argument's type tag first, then calls only the accessor for that tag and returns the
 * value as UTF-16 text.
 */
#include "ArgumentText.h"

#include "platform/FloatFormat.h"

std::u16string ArgumentText(const OSCUtils::TOSCMessage& Message, std::int32_t Index,
                            char16_t DecimalSeparator) {
    const std::u16string Tag = Message.TypeTag(Index);
    if (Tag == u"s") return OSCUtils::Utf8ToUtf16(Message.Argument(Index));
    if (Tag == u"f") return Platform::FloatToStrGeneral(Message.ArgumentAsFloat(Index), DecimalSeparator);
    if (Tag == u"i") {
        const std::string Digits = std::to_string(Message.ArgumentAsInt(Index));
        // Digits holds only ASCII characters, so widening them one by one gives valid UTF-16.
        return std::u16string(Digits.begin(), Digits.end());
    }
    return u"UNKNOWN_TYPETAG";
}
