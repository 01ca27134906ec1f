#pragma once

#include <exception>
#include <string>

// The one error object of device and protocol code; thrown by value, caught by
// reference, shown to the user through `message`.
class kv_exception : public std::exception {
public:
    kv_exception(int errorCode, const char* text, bool isSystemError);
    ~kv_exception() override = default;

    virtual void SetMessage(const char* text);
    virtual void Report(const char* details);
    virtual bool IsError() const { return errorCode < 0; }

    int errorCode;
    bool isSystemError;
    // Room for the longest message built here, with a port name of its full length.
    char message[4608];
    // The operating system's text for the last error, fetched by SetMessage when
    // isSystemError is set; empty when there is none.
    std::string systemMessage;
};
