// Small helpers every console test may use: readable QString values in
// failure messages, whole-file writes and reads, permission bits, environment
// variables set for one test, and bounded runs of the event loop.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }

// Replaces the file at Path with Content; a failure is reported to the
// running test.
inline void WriteFile(const QString& Path, const QByteArray& Content) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(File.write(Content), Content.size());
}

// The whole file at Path, or "<missing>" when it cannot be read.
inline QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return File.readAll();
}

// The permission bits of the file or folder at Path (07777 at most), or -1
// when it does not exist.
inline int FileMode(const QString& Path) {
    struct stat Status {};
    if (::stat(QFile::encodeName(Path).constData(), &Status) != 0) return -1;
    return static_cast<int>(Status.st_mode & 07777);
}

// Sets an environment variable (std::nullopt: removes it) while the guard
// lives; its earlier value, or its absence, comes back at the end.
class TEnvironmentVariable {
public:
    TEnvironmentVariable(const char* Name, const std::optional<QByteArray>& Value)
        : FName(Name), FWasSet(qEnvironmentVariableIsSet(Name)), FOld(qgetenv(Name)) {
        Set(Value);
    }
    ~TEnvironmentVariable() { Set(FWasSet ? std::optional<QByteArray>(FOld) : std::nullopt); }
    TEnvironmentVariable(const TEnvironmentVariable&) = delete;
    TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

    void Set(const std::optional<QByteArray>& Value) {
        if (Value)
            qputenv(FName, *Value);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    bool FWasSet;
    QByteArray FOld;
};

// Runs the event loop until Condition holds, at most BoundMs; whether it
// came to hold.
inline bool WaitUntil(const std::function<bool()>& Condition, int BoundMs = 5000) {
    QElapsedTimer Clock;
    Clock.start();
    while (!Condition()) {
        if (Clock.elapsed() > BoundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for Ms milliseconds, so that a callback that must not
// come has its chance to show up.
inline void Spin(int Ms) {
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
