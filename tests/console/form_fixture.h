// A window under test: the program file is pointed into a temporary folder
// (so the settings file lives there), errors are captured instead of being
// shown, and the window is built on demand with the settings text given.
#pragma once

#include "test_support.h"

#include "Main.h"
#include "platform/Application.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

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

    void WriteSettings(const QByteArray& Content) { WriteFile(SettingsPath(), Content); }
    QByteArray ReadSettings() const { return ReadFile(SettingsPath()); }

    // Builds the window; FormCreate runs inside. A settings text of nullopt
    // leaves the folder without a settings file.
    TForm1& CreateForm(const std::optional<QByteArray>& Settings) {
        if (Settings) WriteSettings(*Settings);
        Form = std::make_unique<TForm1>();
        return *Form;
    }

    QTemporaryDir Dir;
    QStringList Errors;  // texts the error display would have shown
    std::unique_ptr<TForm1> Form;
};
