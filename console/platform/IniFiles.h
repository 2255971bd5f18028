// A small INI file reader and writer for the console's settings.
//
// File format: UTF-8 text (a leading byte-order mark is accepted and kept),
// lines ending in LF or CR LF. "[Name]" starts a section; "Key=Value" lines
// belong to the section above them; blanks around names and values are not
// part of them; lines starting with ";" or "#" are comments. Section and key
// names are compared without regard to case; when a name occurs twice the
// first one counts.
//
// Every read opens and reads the file anew; every write reads the whole
// file, changes one line (or adds one) and writes it back at once, leaving
// every other line byte for byte as it was. A write goes to a temporary file
// beside the settings file that then replaces it, so a failed write never
// leaves half a file behind.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace Platform {

// A write the system refuses: "Unable to write to <full path>".
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Converts text to a signed 32-bit integer: optional leading spaces, an
// optional sign, then decimal digits, or hexadecimal digits after "$" (up to
// the 32-bit pattern: "$FFFFFFFF" is -1). Nothing may follow the digits. A
// decimal value outside the 32-bit range does not convert. Returns false when
// the text does not convert (Value is then unchanged).
bool TryStrToInt(const QString& Text, std::int32_t& Value);

class TIniFile {
public:
    // Values longer than this many characters are cut when read.
    static constexpr qsizetype kMaxValueLength = 2047;

    // Opening reads nothing.
    explicit TIniFile(const QString& FileName);

    const QString& FileName() const { return FFileName; }

    // Default when the file, the section or the key is missing; a key with an
    // empty value gives the empty text.
    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const;

    // The value read as text (empty default); a text longer than two
    // characters that starts with "0x" or "0X" has those two replaced by "$";
    // then TryStrToInt. Default when the text does not convert.
    std::int32_t ReadInteger(const QString& Section, const QString& Ident, std::int32_t Default) const;

    // Create the file when it is missing (and the missing folders above it,
    // each open to its owner only: mode 0700), add the section and the key
    // when they are missing (a new section goes to the end of the file, a new
    // key after the last line of its section), or replace the value of the
    // key in its own line. Line breaks inside a value are written as spaces, so
    // a value can never start a line of its own. Raises EIniFileException
    // when the file cannot be written, or is itself read-only (no write
    // permission for anyone).
    void WriteString(const QString& Section, const QString& Ident, const QString& Value);
    void WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value);

private:
    [[noreturn]] void RaiseWriteError() const;

    QString FFileName;
};

}  // namespace Platform
