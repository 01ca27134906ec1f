// The busy test of Linux and macOS. The serial port takes an exclusive flock when it
// opens, so a port that another program holds refuses the lock here.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "SerialDiscoveryInternal.h"

namespace discovery {

bool PortIsFree(const std::string& devicePath) {
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);  // also drops the lock
    return locked;
}

}  // namespace discovery
