// A window under test: the program file is pointed into a temporary folder
// (so the settings file lives there), errors are captured instead of being
// shown, and the window is built on demand with the settings text given.
#pragma once

#include "Main.h"
#include "platform/Application.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Platform::Application().Initialize();
        Platform::SetProgramFilePath(ProgramPath());
        Platform::Application().SetShowExceptionHook([this](const QString& Text) { Errors.append(Text); });
    }

    void TearDown() override {
        Form.reset();
        Platform::Application().SetShowExceptionHook(nullptr);
        Platform::SetProgramFilePath(QString());
    }

    QString ProgramPath() const { return Dir.filePath(QStringLiteral("oscconsole")); }
    QString SettingsPath() const { return Dir.filePath(QStringLiteral("oscconsole.ini")); }

    void WriteSettings(const QByteArray& Content) {
        QFile File(SettingsPath());
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(File.write(Content), Content.size());
    }

    QByteArray ReadSettings() const {
        QFile File(SettingsPath());
        if (!File.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
        return File.readAll();
    }

    // Builds the window; FormCreate runs inside. A settings text of nullopt
    // leaves the folder without a settings file.
    TForm1& CreateForm(const std::optional<QByteArray>& Settings) {
        if (Settings) WriteSettings(*Settings);
        Form = std::make_unique<TForm1>();
        return *Form;
    }

    // Runs the event loop until Condition holds, at most BoundMs.
    static bool WaitUntil(const std::function<bool()>& Condition, int BoundMs = 5000) {
        QElapsedTimer Clock;
        Clock.start();
        while (!Condition()) {
            if (Clock.elapsed() > BoundMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    QTemporaryDir Dir;
    QStringList Errors;  // texts the error display would have shown
    std::unique_ptr<TForm1> Form;
};
