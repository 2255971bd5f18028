#include "platform/IniFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <optional>

namespace Platform {

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF");

struct TLine {
    QByteArray Text;    // without its line ending
    QByteArray Ending;  // "\n", "\r\n" or empty for a last line without one
};

struct TContent {
    QByteArray Bom;
    QList<TLine> Lines;
};

enum class TLineKind { Other, Section, Key };

struct TLineInfo {
    TLineKind Kind = TLineKind::Other;
    QString Name;   // section or key name, blanks removed
    QString Value;  // key value, blanks removed
};

TLineInfo Classify(const QByteArray& Raw) {
    TLineInfo Info;
    const QString Line = QString::fromUtf8(Raw).trimmed();
    if (Line.isEmpty() || Line.startsWith(u';') || Line.startsWith(u'#')) return Info;
    if (Line.startsWith(u'[')) {
        qsizetype Close = Line.indexOf(u']');
        if (Close < 0) Close = Line.size();
        Info.Kind = TLineKind::Section;
        Info.Name = Line.mid(1, Close - 1).trimmed();
        return Info;
    }
    const qsizetype Equals = Line.indexOf(u'=');
    if (Equals <= 0) return Info;
    Info.Kind = TLineKind::Key;
    Info.Name = Line.left(Equals).trimmed();
    Info.Value = Line.mid(Equals + 1).trimmed();
    return Info;
}

bool SameName(const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) == 0; }

TContent Split(QByteArray Data) {
    TContent Content;
    if (Data.startsWith(Utf8Bom)) {
        Content.Bom = Utf8Bom;
        Data.remove(0, Utf8Bom.size());
    }
    qsizetype Start = 0;
    while (Start < Data.size()) {
        const qsizetype Newline = Data.indexOf('\n', Start);
        TLine Line;
        if (Newline < 0) {
            Line.Text = Data.mid(Start);
            Start = Data.size();
        } else {
            Line.Text = Data.mid(Start, Newline - Start);
            Line.Ending = "\n";
            if (Line.Text.endsWith('\r')) {
                Line.Text.chop(1);
                Line.Ending = "\r\n";
            }
            Start = Newline + 1;
        }
        Content.Lines.append(Line);
    }
    return Content;
}

QByteArray Join(const TContent& Content) {
    QByteArray Data = Content.Bom;
    for (const TLine& Line : Content.Lines) Data += Line.Text + Line.Ending;
    return Data;
}

// Where a section and a key stand in the file.
struct TPlace {
    qsizetype SectionLine = -1;  // the "[Section]" line, -1 when missing
    qsizetype LastLine = -1;     // the last non-blank line of the section
    qsizetype KeyLine = -1;      // -1 when missing
    QString Value;
};

TPlace Find(const TContent& Content, const QString& Section, const QString& Ident) {
    TPlace Place;
    for (qsizetype I = 0; I < Content.Lines.size(); ++I) {
        const TLineInfo Info = Classify(Content.Lines[I].Text);
        if (Place.SectionLine < 0) {
            if (Info.Kind == TLineKind::Section && SameName(Info.Name, Section)) {
                Place.SectionLine = I;
                Place.LastLine = I;
            }
            continue;
        }
        if (Info.Kind == TLineKind::Section) break;  // the end of our section
        if (!Content.Lines[I].Text.trimmed().isEmpty()) Place.LastLine = I;
        if (Info.Kind == TLineKind::Key && Place.KeyLine < 0 && SameName(Info.Name, Ident)) {
            Place.KeyLine = I;
            Place.Value = Info.Value;
        }
    }
    return Place;
}

// The file's content; nothing when it does not exist or cannot be read.
std::optional<TContent> Load(const QString& FileName) {
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly)) return std::nullopt;
    return Split(File.readAll());
}

// Creates Folder and every missing folder above it, each for its owner only
// (0700, as the XDG rules ask of configuration folders; the process's umask
// may take away more). True when Folder is a folder afterwards, also when
// another process made it meanwhile.
bool CreateFolders(const QString& Folder) {
    const QFileInfo Info(Folder);
    if (Info.isDir()) return true;
    if (Info.exists()) return false;
    const QString Parent = Info.absolutePath();
    if (Parent == Info.absoluteFilePath() || !CreateFolders(Parent)) return false;
    constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    return QDir().mkdir(Folder, kOwnerOnly) || QFileInfo(Folder).isDir();
}

int HexDigit(QChar C) {
    const char16_t U = C.unicode();
    if (U >= u'0' && U <= u'9') return U - u'0';
    if (U >= u'a' && U <= u'f') return U - u'a' + 10;
    if (U >= u'A' && U <= u'F') return U - u'A' + 10;
    return -1;
}

}  // namespace

bool TryStrToInt(const QString& Text, std::int32_t& Value) {
    qsizetype I = 0;
    const qsizetype N = Text.size();
    while (I < N && Text[I] == u' ') ++I;
    bool Negative = false;
    if (I < N && (Text[I] == u'+' || Text[I] == u'-')) {
        Negative = Text[I] == u'-';
        ++I;
    }
    if (I < N && Text[I] == u'$') {
        ++I;
        if (I == N) return false;
        std::uint64_t Pattern = 0;
        for (; I < N; ++I) {
            const int Digit = HexDigit(Text[I]);
            if (Digit < 0) return false;
            Pattern = Pattern * 16 + static_cast<std::uint64_t>(Digit);
            if (Pattern > 0xFFFFFFFFull) return false;
        }
        std::uint32_t Bits = static_cast<std::uint32_t>(Pattern);
        if (Negative) Bits = 0u - Bits;
        Value = static_cast<std::int32_t>(Bits);
        return true;
    }
    if (I == N) return false;
    const std::int64_t Limit = Negative ? 2147483648LL : 2147483647LL;
    std::int64_t Magnitude = 0;
    for (; I < N; ++I) {
        const char16_t U = Text[I].unicode();
        if (U < u'0' || U > u'9') return false;
        Magnitude = Magnitude * 10 + (U - u'0');
        if (Magnitude > Limit) return false;
    }
    Value = static_cast<std::int32_t>(Negative ? -Magnitude : Magnitude);
    return true;
}

TIniFile::TIniFile(const QString& FileName) : FFileName(FileName) {}

QString TIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const {
    const std::optional<TContent> Content = Load(FFileName);
    if (!Content) return Default;
    const TPlace Place = Find(*Content, Section, Ident);
    if (Place.KeyLine < 0) return Default;
    QString Value = Place.Value;
    if (Value.size() > kMaxValueLength) {
        Value.truncate(kMaxValueLength);
        // Never leave the first half of a surrogate pair behind.
        if (Value.back().isHighSurrogate()) Value.chop(1);
    }
    return Value;
}

std::int32_t TIniFile::ReadInteger(const QString& Section, const QString& Ident, std::int32_t Default) const {
    QString Text = ReadString(Section, Ident, QString());
    if (Text.size() > 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X'))
        Text.replace(0, 2, QStringLiteral("$"));
    std::int32_t Value = Default;
    if (!TryStrToInt(Text, Value)) return Default;
    return Value;
}

void TIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value) {
    const QFileInfo Info(FFileName);
    TContent Content;
    if (Info.exists()) {
        // A file that is read-only for everyone is refused even where the
        // user could replace it (root ignores permission bits).
        constexpr QFile::Permissions kAnyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        if (!(Info.permissions() & kAnyWrite) || !Info.isWritable()) RaiseWriteError();
        std::optional<TContent> Loaded = Load(FFileName);
        // What cannot be read cannot be kept: never replace it blindly.
        if (!Loaded) RaiseWriteError();
        Content = std::move(*Loaded);
    }

    QString Flat = Value;
    Flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    Flat.replace(u'\r', u' ');
    Flat.replace(u'\n', u' ');

    // New lines take the file's own line ending.
    QByteArray Ending = "\n";
    for (const TLine& Line : Content.Lines) {
        if (!Line.Ending.isEmpty()) {
            Ending = Line.Ending;
            break;
        }
    }

    const TPlace Place = Find(Content, Section, Ident);
    if (Place.KeyLine >= 0) {
        // Keep the key as the file spells it; replace only the value.
        const TLineInfo Existing = Classify(Content.Lines[Place.KeyLine].Text);
        Content.Lines[Place.KeyLine].Text = (Existing.Name + u'=' + Flat).toUtf8();
    } else {
        const TLine KeyLine{(Ident + u'=' + Flat).toUtf8(), Ending};
        if (Place.SectionLine >= 0) {
            TLine& Last = Content.Lines[Place.LastLine];
            if (Last.Ending.isEmpty()) Last.Ending = Ending;
            Content.Lines.insert(Place.LastLine + 1, KeyLine);
        } else {
            if (!Content.Lines.isEmpty() && Content.Lines.back().Ending.isEmpty()) Content.Lines.back().Ending = Ending;
            Content.Lines.append(TLine{(u'[' + Section + u']').toUtf8(), Ending});
            Content.Lines.append(KeyLine);
        }
    }

    if (!Info.exists() && !CreateFolders(Info.absolutePath())) RaiseWriteError();
    QSaveFile File(FFileName);
    if (!File.open(QIODevice::WriteOnly)) RaiseWriteError();
    const QByteArray Data = Join(Content);
    if (File.write(Data) != Data.size() || !File.commit()) RaiseWriteError();
}

void TIniFile::WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value) {
    WriteString(Section, Ident, QString::number(Value));
}

void TIniFile::RaiseWriteError() const {
    throw EIniFileException(
        (QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(FFileName)).toUtf8().toStdString());
}

}  // namespace Platform
