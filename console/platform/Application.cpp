#include "platform/Application.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>

namespace Platform {

namespace {

QString& ProgramFilePathOverride() {
    static QString Path;
    return Path;
}

bool IsPathSeparator(QChar C) {
#ifdef Q_OS_WIN
    return C == u'\\' || C == u'/' || C == u':';
#else
    return C == u'/';
#endif
}

// Platforms on which no person can see a window, so a modal box would wait
// for ever.
bool HeadlessPlatform() {
    const QString Name = QGuiApplication::platformName();
    return Name == QLatin1String("offscreen") || Name == QLatin1String("minimal");
}

// Whether Path (absolute, '/' separators) is /usr or lies below it.
bool BelowUsr(const QString& Path) {
    if (Path.isEmpty()) return false;
    const QString Clean = QDir::cleanPath(Path);
    return Clean == QLatin1String("/usr") || Clean.startsWith(QLatin1String("/usr/"));
}

// Whether the settings file may lie next to Program: its folder exists, is
// no system folder below /usr, and this process may write into it.
bool ProgramFolderTakesSettings(const QString& Program) {
    const QFileInfo Folder(QFileInfo(QDir::fromNativeSeparators(Program)).absolutePath());
    if (BelowUsr(Folder.absoluteFilePath()) || BelowUsr(Folder.canonicalFilePath())) return false;
    return Folder.isDir() && Folder.isWritable();
}

// The user's configuration folder. A relative XDG_CONFIG_HOME is invalid and
// must be ignored, which this Qt version does not do itself.
QString UserConfigFolder() {
    const QString Folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (QDir::isAbsolutePath(Folder)) return Folder;
    return QDir::homePath() + QStringLiteral("/.config");
}

}  // namespace

void TApplication::Initialize() {
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive)) return;
    static const char* const WineFonts[] = {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};
    for (const char* FileName : WineFonts) {
        if (QFile::exists(QString::fromLatin1(FileName)))
            QFontDatabase::addApplicationFont(QString::fromLatin1(FileName));
    }
}

QString TApplication::Title() const { return QGuiApplication::applicationDisplayName(); }

void TApplication::HandleException(const std::exception& E) { ShowException(QString::fromUtf8(E.what())); }

void TApplication::ShowException(const QString& Message) {
    const QString Text = ExceptionDisplayText(Message);
    if (FShowExceptionHook) {
        FShowExceptionHook(Text);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || HeadlessPlatform()) {
        std::fprintf(stderr, "%s\n", Text.toUtf8().constData());
        return;
    }
    QMessageBox Box(QMessageBox::Critical, Title(), Text, QMessageBox::Ok, QApplication::activeWindow());
    Box.exec();
}

void TApplication::SetShowExceptionHook(TShowExceptionHook Hook) { FShowExceptionHook = std::move(Hook); }

TApplication& Application() {
    static TApplication Instance;
    return Instance;
}

QString ExceptionDisplayText(const QString& Message) {
    if (!Message.isEmpty() && Message.back().unicode() > u'.') return Message + u'.';
    return Message;
}

QString ProgramFilePath() {
    const QString& Override = ProgramFilePathOverride();
    if (!Override.isEmpty()) return QDir::toNativeSeparators(Override);
    QString Path;
    if (QCoreApplication::instance())
        Path = QCoreApplication::applicationFilePath();
    else
        Path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::toNativeSeparators(Path);
}

void SetProgramFilePath(const QString& Path) { ProgramFilePathOverride() = Path; }

QString ChangeFileExt(const QString& FileName, const QString& Extension) {
    // Scan back from the end: a "." found before any separator starts the
    // extension; reaching a separator first means there is none.
    for (qsizetype I = FileName.size() - 1; I >= 0; --I) {
        const QChar C = FileName[I];
        if (C == u'.') return FileName.left(I) + Extension;
        if (IsPathSeparator(C)) break;
    }
    return FileName + Extension;
}

QString SettingsFilePath() {
    const QString Program = ProgramFilePath();
    if (ProgramFolderTakesSettings(Program)) return ChangeFileExt(Program, QStringLiteral(".ini"));
    QString Name = QFileInfo(QDir::fromNativeSeparators(Program)).fileName();
    if (const QString Base = ChangeFileExt(Name, QString()); !Base.isEmpty()) Name = Base;
    return QDir::toNativeSeparators(UserConfigFolder() + u'/' + Name + u'/' + Name + QStringLiteral(".ini"));
}

}  // namespace Platform
