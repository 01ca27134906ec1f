// Systems without a known way to hold off sleep and shutdown: the trace says so.
#include "SessionGuard.h"

namespace {

class NoGuard : public SessionGuard {
public:
    std::string Hold(const std::string&) override {
        return "session: no inhibitor could be taken on this system; the update goes on";
    }
    std::string Release() override { return {}; }
};

}  // namespace

std::unique_ptr<SessionGuard> MakeSystemSessionGuard(void*) {
    return std::make_unique<NoGuard>();
}
