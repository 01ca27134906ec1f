// What a front-end shows when a handler of the dialog logic throws.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ShowErrors.h"
#include "kv_exception.h"

namespace {

// The handler runs inside RunShowingErrors, and the callback collects what would be shown. The
// test can then check each text and also how often the callback ran. The "no error" case expects
// an empty vector, so a handler that returns normally must not reach the callback at all, not even
// with an empty text.
TEST(ShowErrorsTest, ShowsTheTextOfEachKindOfError) {
    const struct {
        const char* name;
        std::function<void()> handler;
        // Every text passed to the callback, in call order; one error shown twice would make the
        // vectors differ.
        std::vector<std::string> shown;
    } cases[] = {
        // A device error's text is in its message; what() would say "std::exception".
        {"device error",
         [] { throw kv_exception(-1, "Port COM7 is gone", false); },
         {"Port COM7 is gone"}},
        {"known device error",
         [] { throw kv_exception(-2014, "Reading from serial port failed; (5)", false); },
         {"Reading from serial port failed; (5)"}},
        {"standard exception", [] { throw std::runtime_error("bad things"); }, {"bad things"}},
        {"text", [] { throw std::string("plain text"); }, {"plain text"}},
        {"no error", [] {}, {}},
    };
    for (const auto& c : cases) {
        // All cases run in one test body, so the trace names the case behind any failed
        // expectation.
        SCOPED_TRACE(c.name);
        std::vector<std::string> shown;
        RunShowingErrors(c.handler, Language::English,
                         [&](const std::string& text) { shown.push_back(text); });
        EXPECT_EQ(shown, c.shown);
    }
}

// In German a device error is German; the system's own codes stay as they were, and a code
// without a text of its own keeps its message.
TEST(ShowErrorsTest, DeviceErrorsSpeakTheUsersLanguage) {
    // The last case uses code -1, whose English message is expected unchanged even in German.
    const struct {
        int code;
        const char* message;
        const char* german;
    } cases[] = {
        {-2014, "Reading from serial port failed; (5)",
         "Lesen von der seriellen Schnittstelle fehlgeschlagen (5)"},
        {-2004, "Open COM port failed; COM3 does not exist (2)",
         "Die Schnittstelle kann nicht geöffnet werden: sie existiert nicht (2)"},
        {-2013,
         "Open COM port failed; no permission to use /dev/ttyS0 (13). On Linux add the user to "
         "the 'dialout' group and log in again",
         "Die Schnittstelle kann nicht geöffnet werden: keine Berechtigung. Unter Linux den "
         "Benutzer in die Gruppe 'dialout' aufnehmen und neu anmelden (13)"},
        {-2024, "/dev/null is not a serial port", "Das ist keine serielle Schnittstelle"},
        {-2030, "Reading from serial port failed; (0, 1, '.')",
         "Lesen von der seriellen Schnittstelle fehlgeschlagen (0, 1, '.')"},
        {-2025, "Writing to serial port failed; 5 of 6 bytes sent (11)",
         "Schreiben auf die serielle Schnittstelle fehlgeschlagen: nicht alle Bytes gesendet (11)"},
        {-2026, "Writing to serial port timed out; 0 of 262 bytes sent within 3046 ms",
         "Schreiben auf die serielle Schnittstelle: Zeitüberschreitung, die Leitung nimmt keine "
         "Daten an"},
        {-2027, "Writing to serial port stopped; 3 of 262 bytes sent",
         "Schreiben auf die serielle Schnittstelle abgebrochen"},
        {-1, "Port COM7 is gone", "Port COM7 is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> shown;
        // The lambda captures c by reference; that is sound because RunShowingErrors calls it
        // before this iteration ends.
        RunShowingErrors([&] { throw kv_exception(c.code, c.message, false); }, Language::German,
                         [&](const std::string& text) { shown.push_back(text); });
        // Exactly one text per thrown error, and it must be the German one.
        EXPECT_EQ(shown, std::vector<std::string>{c.german});
    }
}

}  // namespace
