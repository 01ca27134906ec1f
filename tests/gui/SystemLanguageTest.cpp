#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CVandrelApp.h"

namespace {

// Run by CTest once per locale environment (LANGUAGE, LC_ALL, LANG), which must be set
// before the application starts; VANDREL_EXPECTED_LANGUAGE names the language to expect.
TEST(SystemLanguageTest, FollowsTheUsersLocale) {
    const char* expected = std::getenv("VANDREL_EXPECTED_LANGUAGE");
    if (expected == nullptr) {
        GTEST_SKIP() << "runs under CTest with a locale environment";
    }
    EXPECT_EQ(SystemLanguage() == Language::German ? "German" : "English", std::string(expected));
}

}  // namespace
