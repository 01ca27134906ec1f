#pragma once

#include <exception>
#include <functional>
#include <string>

#include "Strings.h"
#include "kv_exception.h"

// Runs a handler of the dialog logic for a front-end: an exception that escapes it is shown
// through `show` instead of ending the program. A device error's text is its `message`
// (it does not override what()), put into the user's language by its code.
template <typename Handler>
void RunShowingErrors(Handler&& handler, Language language,
                      const std::function<void(const std::string&)>& show) {
    try {
        handler();
    } catch (const kv_exception& error) {
        show(DeviceErrorText(error.errorCode, error.message, language));
    } catch (const std::exception& error) {
        show(error.what());
    } catch (const std::string& message) {
        show(message);
    }
}
