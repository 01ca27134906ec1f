// What a front-end shows when a handler of the dialog logic throws.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ShowErrors.h"
#include "kv_exception.h"

namespace {

TEST(ShowErrorsTest, ShowsTheTextOfEachKindOfError) {
    const struct {
        const char* name;
        std::function<void()> handler;
        std::vector<std::string> shown;
    } cases[] = {
        // A device error's text is in its message; what() would say "std::exception".
        {"device error",
         [] { throw kv_exception(-1, "Port COM7 is gone", false); },
         {"Port COM7 is gone"}},
        {"standard exception", [] { throw std::runtime_error("bad things"); }, {"bad things"}},
        {"text", [] { throw std::string("plain text"); }, {"plain text"}},
        {"no error", [] {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shown;
        RunShowingErrors(c.handler, [&](const std::string& text) { shown.push_back(text); });
        EXPECT_EQ(shown, c.shown);
    }
}

}  // namespace
