/*
 * Each instance pairs a PseudoTerminal with a queue of timed answers and registers itself so that
 * OnLine can find it by slave path. Each Poll reads once outside the lock, then under the lock
 * tracks sessions and hands bytes received at the instrument's speed to the subclass's OnByte. It
 * then runs OnTick and writes the queued answers that are due. Answer, HangUpLine and StallLine
 * take no lock, so callers must already hold it, as the OnByte and OnTick hooks do. Every Poll
 * notifies `changed`, which the Wait methods wait on.
 */
#include "SimInstrument.h"

#include <algorithm>

namespace {

// Every live instance of the process, guarded by instancesMutex, for OnLine.
std::mutex instancesMutex;
std::vector<SimInstrument*> instances;

}  // namespace

SimInstrument::SimInstrument(SimFaults faultsIn)
    : faults(std::move(faultsIn)), lastActivity(std::chrono::steady_clock::now()) {
    std::lock_guard<std::mutex> lock(instancesMutex);
    instances.push_back(this);
}

SimInstrument::~SimInstrument() {
    {
        std::lock_guard<std::mutex> lock(instancesMutex);
        // Removed before Stop, so OnLine stops returning an instance that is being destroyed.
        instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
    }
    Stop();
}

SimInstrument* SimInstrument::OnLine(const std::string& slavePath) {
    std::lock_guard<std::mutex> lock(instancesMutex);
    for (SimInstrument* instance : instances) {
        if (instance->SlavePath() == slavePath) {
            return instance;
        }
    }
    return nullptr;
}

void SimInstrument::Start() {
    // A second Start while the thread runs does nothing. After Stop has joined it, Start can
    // launch a new one.
    if (!worker.joinable()) {
        stopRequested = false;
        worker = std::thread([this] { Run(); });
    }
}

void SimInstrument::Stop() {
    stopRequested = true;
    if (worker.joinable()) {
        worker.join();
    }
}

void SimInstrument::Run() {
    // Short one-millisecond turns let Stop be noticed soon. The loop also ends by itself once the
    // line is hung up.
    while (!stopRequested && Poll(1)) {
    }
}

bool SimInstrument::Poll(int maxWaitMs) {
    int waitMs = maxWaitMs;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (hungUp) {
            return false;
        }
        if (!pending.empty()) {
            auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(
                pending.front().due - std::chrono::steady_clock::now());
            // Waits no longer than until the first queued answer is due. For example, 0.4 ms left
            // truncates to 0, and an overdue answer's negative value is clamped to 0, so the read
            // just checks and returns.
            waitMs = std::clamp(static_cast<int>(untilDue.count()), 0, maxWaitMs);
        }
    }

    std::uint8_t buffer[512];
    std::size_t got = 0;
    // The read happens outside the lock, so accessors and the Wait methods are not held up while
    // it waits.
    PseudoTerminal::ReadStatus status = line.Read(buffer, sizeof buffer, got, waitMs);
    TimePoint now = std::chrono::steady_clock::now();

    std::lock_guard<std::mutex> lock(mutex);
    if (status == PseudoTerminal::ReadStatus::NoSlave) {
        slaveOpen = false;
    } else if (status != PseudoTerminal::ReadStatus::Closed && !slaveOpen) {
        slaveOpen = true;
        ++sessions;
    }
    if (status == PseudoTerminal::ReadStatus::Data) {
        // The updater changes its speed only between a command and the next one, long
        // after the instrument has read the command, so one reading serves the block.
        lastUpdaterSpeed = line.SlaveSpeed();
        lastActivity = now;
        // Handling stops in the middle of a block once a byte hangs up or stalls the line. The
        // remaining bytes count neither as received nor as garbage.
        for (std::size_t i = 0; i < got && !hungUp && !stalled; ++i) {
            if (lastUpdaterSpeed != speed) {
                ++garbage;
                continue;
            }
            // Stored before OnByte runs, so the byte is counted before any answer it triggers is
            // queued.
            received.push_back(buffer[i]);
            OnByte(buffer[i], now);
        }
    }
    // After a hang-up or stall, no timed work runs and nothing more is sent.
    if (!hungUp && !stalled) {
        OnTick(now);
        SendDue(now);
    }
    // Notifies every turn, even without data, so waiters re-check their conditions at least once
    // per Poll.
    changed.notify_all();
    return !hungUp;
}

// Sends queued answers in order while their due time has passed. The updater's current speed is
// compared with the speed recorded when each answer was queued, and on a mismatch every byte
// becomes NUL with the length kept. For example, an answer queued at 9600 while the updater has
// since switched to 57600 arrives as NULs.
void SimInstrument::SendDue(TimePoint now) {
    while (!pending.empty() && pending.front().due <= now) {
        std::string bytes = std::move(pending.front().bytes);
        int sentAt = pending.front().speed;
        pending.pop_front();
        if (line.SlaveSpeed() != sentAt) {
            std::fill(bytes.begin(), bytes.end(), '\0');
        }
        if (line.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
            // Only bytes actually written count as sent, but a failed write still counts as line
            // activity.
            sent += bytes.size();
        }
        lastActivity = now;
    }
}

void SimInstrument::Answer(const std::string& bytesIn, int delayMs) {
    // Numbered before the silent check, so answers suppressed by `silent` still advance
    // AnswersSent and the fault numbering.
    int number = ++answers;
    if (faults.silent) {
        return;
    }
    // The stray byte is added after any replacement, so both faults can hit the same answer.
    std::string bytes = faults.replaceAnswer == number ? faults.replacement : bytesIn;
    if (faults.strayBeforeAnswer == number) {
        bytes.insert(bytes.begin(), static_cast<char>(faults.strayByte));
    }
    // A line sends in order: a delayed answer holds back everything after it.
    TimePoint now = std::chrono::steady_clock::now();
    // Example: the last queued answer is due at now+20 ms and delayMs is 5, so this one is due at
    // now+25 ms.
    TimePoint start = pending.empty() ? now : std::max(now, pending.back().due);
    start += std::chrono::milliseconds(delayMs);
    // With the defaults, a 10-byte answer goes out as 6 bytes at `start` and 4 bytes 3000 ms
    // later. When splitAfter is not inside the answer, it is sent whole.
    if (faults.splitAnswer == number && faults.splitAfter >= 0 &&
        static_cast<std::size_t>(faults.splitAfter) < bytes.size()) {
        pending.push_back({start, bytes.substr(0, faults.splitAfter), speed});
        pending.push_back({start + std::chrono::milliseconds(faults.splitPauseMs),
                           bytes.substr(faults.splitAfter), speed});
    } else {
        pending.push_back({start, bytes, speed});
    }
}

void SimInstrument::MarkUpdateComplete() {
    complete = true;
}

void SimInstrument::HangUpLine() {
    line.HangUp();
    // Clears the queue so that no answer is sent after the hang-up.
    pending.clear();
    hungUp = true;
}

void SimInstrument::StallLine() {
    // The result is not checked. The stalled flag stops all further handling either way.
    line.StopSlaveOutput();
    pending.clear();
    stalled = true;
}

// Returns a copy taken under the lock.
std::vector<std::uint8_t> SimInstrument::ReceivedBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

std::size_t SimInstrument::ReceivedCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
}

std::size_t SimInstrument::BytesSent() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
}

bool SimInstrument::OutputPending() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !pending.empty();
}

std::size_t SimInstrument::BytesTaken() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size() + garbage;
}

std::size_t SimInstrument::GarbageBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return garbage;
}

int SimInstrument::LastUpdaterSpeed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lastUpdaterSpeed;
}

int SimInstrument::Speed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return speed;
}

int SimInstrument::AnswersSent() const {
    std::lock_guard<std::mutex> lock(mutex);
    return answers;
}

int SimInstrument::SessionsSeen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sessions;
}

bool SimInstrument::SlaveOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return slaveOpen;
}

bool SimInstrument::HungUp() const {
    std::lock_guard<std::mutex> lock(mutex);
    return hungUp;
}

bool SimInstrument::UpdateComplete() const {
    std::lock_guard<std::mutex> lock(mutex);
    return complete;
}

bool SimInstrument::WaitForReceived(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked first, so this returns true at once when enough bytes have already
    // arrived.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return received.size() >= count; });
}

bool SimInstrument::WaitForUpdateComplete(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return complete; });
}

// Quiet time passes without any notification, so this wakes every millisecond to check the clock
// instead of waiting only for `changed`.
bool SimInstrument::WaitForQuiet(int quietMs, int timeoutMs) const {
    auto quiet = std::chrono::milliseconds(quietMs);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        TimePoint now = std::chrono::steady_clock::now();
        if (pending.empty() && now - lastActivity >= quiet) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        changed.wait_for(lock, std::chrono::milliseconds(1));
    }
}
