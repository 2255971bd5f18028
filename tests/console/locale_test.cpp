// The decimal separator of the system's locale, as the receive view writes
// float arguments with it.
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// ---------------------------------------------------------------------------
// Decimal separator of a locale

TEST(DecimalSeparator, CAndPosixUseAFullStop) {
    EXPECT_EQ(Platform::LocaleDecimalSeparator("C"), u'.');
    EXPECT_EQ(Platform::LocaleDecimalSeparator("POSIX"), u'.');
    EXPECT_EQ(Platform::LocaleDecimalSeparator("C.UTF-8", u'#'), u'.');
}

TEST(DecimalSeparator, MissingLocaleGivesTheFallback) {
    EXPECT_EQ(Platform::LocaleDecimalSeparator("xx_NOWHERE.UTF-8"), u'.');
    EXPECT_EQ(Platform::LocaleDecimalSeparator("xx_NOWHERE.UTF-8", u'#'), u'#');
}

namespace {

// An installed locale with a decimal comma, or nullptr.
const char* CommaLocale() {
    for (const char* Name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE"})
        if (Platform::LocaleDecimalSeparator(Name, u'#') != u'#') return Name;
    return nullptr;
}

// Sets an environment variable for the life of the object.
class TScopedEnv {
public:
    TScopedEnv(const char* Name, const char* Value) : FName(Name) {
        if (const char* Old = std::getenv(Name)) FOld = Old;
        setenv(Name, Value, 1);
    }
    ~TScopedEnv() {
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

}  // namespace

TEST(DecimalSeparator, CommaLocale) {
    const char* Name = CommaLocale();
    if (!Name) GTEST_SKIP() << "no locale with a decimal comma is installed";
    EXPECT_EQ(Platform::LocaleDecimalSeparator(Name), u',') << Name;
}

// The environment's choice: LC_ALL over LC_NUMERIC over LANG.
TEST(DecimalSeparator, EnvironmentChoosesTheLocale) {
    const char* Name = CommaLocale();
    if (!Name) GTEST_SKIP() << "no locale with a decimal comma is installed";
    {
        TScopedEnv All("LC_ALL", "");
        TScopedEnv Numeric("LC_NUMERIC", Name);
        TScopedEnv Lang("LANG", "C");
        EXPECT_EQ(Platform::LocaleDecimalSeparator(""), u',');
    }
    {
        TScopedEnv All("LC_ALL", "C");
        TScopedEnv Numeric("LC_NUMERIC", Name);
        EXPECT_EQ(Platform::LocaleDecimalSeparator(""), u'.');
    }
}

// A separator outside ASCII (the Arabic decimal separator of Pashto).
TEST(DecimalSeparator, NonAsciiSeparator) {
    const char16_t Separator = Platform::LocaleDecimalSeparator("ps_AF.UTF-8", u'#');
    if (Separator == u'#') GTEST_SKIP() << "ps_AF.UTF-8 is not installed";
    EXPECT_EQ(Separator, u'\u066B');
}

TEST(DecimalSeparator, SystemIsTheEnvironmentsLocaleAndStaysTheSame) {
    const char16_t First = Platform::SystemDecimalSeparator();
    EXPECT_EQ(First, Platform::LocaleDecimalSeparator(""));
    EXPECT_EQ(Platform::SystemDecimalSeparator(), First);
}
