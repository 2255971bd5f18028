#include "platform/Application.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>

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

QString SettingsFilePath() { return ChangeFileExt(ProgramFilePath(), QStringLiteral(".ini")); }

}  // namespace Platform
