#pragma once

#include <string>

// Where firmware code shows a message to the user. The application supplies the
// implementation (a message box, a console line, a test recorder), so nothing
// below the application knows the window toolkit. Texts are UTF-8.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void ShowMessage(const std::string& text) = 0;
};
