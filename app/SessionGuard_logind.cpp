// systemd-logind's inhibitor lock: held as long as the file descriptor that Inhibit returns
// stays open. sd-bus rather than Qt's D-Bus module, so that the dialog and vandrel-flash
// share this one file and vandrel-flash needs no Qt.
#include <fcntl.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "SessionGuard.h"

namespace {

// D-Bus activation of a missing logind must not keep the run waiting long.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

std::string ErrorText(int code, const sd_bus_error* error) {
    if (error != nullptr && sd_bus_error_is_set(error) && error->message != nullptr) {
        return error->message;
    }
    return std::strerror(code < 0 ? -code : code);
}

class LogindGuard : public SessionGuard {
public:
    ~LogindGuard() override { Release(); }

    std::string Hold(const std::string& why) override {
        Release();
        sd_bus* bus = nullptr;
        int result = sd_bus_open_system(&bus);
        if (result < 0) {
            return "session: no inhibitor could be taken: no system bus (" +
                   ErrorText(result, nullptr) + "); the update goes on";
        }
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::string line;
        result = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1",
                                                "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", "Inhibit");
        if (result >= 0) {
            result = sd_bus_message_append(call, "ssss", "sleep:shutdown:idle",
                                           "Firmware Update", why.c_str(), "block");
        }
        if (result >= 0) {
            result = sd_bus_call(bus, call, kCallTimeoutUs, &error, &reply);
        }
        int received = -1;
        if (result >= 0) {
            result = sd_bus_message_read(reply, "h", &received);
        }
        if (result >= 0) {
            // The reply owns the descriptor it carries; the lock needs its own copy.
            lock = fcntl(received, F_DUPFD_CLOEXEC, 3);
            if (lock < 0) {
                result = -errno;
            }
        }
        if (result < 0) {
            line = "session: no inhibitor could be taken: " + ErrorText(result, &error) +
                   "; the update goes on";
        } else {
            line = "session: logind inhibitor taken (sleep:shutdown:idle, block)";
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_flush_close_unref(bus);
        return line;
    }

    std::string Release() override {
        if (lock < 0) {
            return {};
        }
        close(lock);
        lock = -1;
        return "session: logind inhibitor released";
    }

private:
    int lock = -1;
};

}  // namespace

std::unique_ptr<SessionGuard> MakeSystemSessionGuard(void*) {
    return std::make_unique<LogindGuard>();
}
