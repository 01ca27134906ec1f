#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"

// Faults that both simulated boot loaders can show. Answers are numbered from 1 in the
// order the instrument sends them over its whole run (AnswersSent() tells how many so
// far); 0 switches a fault off.
struct SimFaults {
    bool silent = false;        // receives everything, answers nothing
    int strayBeforeAnswer = 0;  // sends strayByte just before this answer
    std::uint8_t strayByte = '\n';
    int splitAnswer = 0;      // sends this answer in two parts ...
    int splitAfter = 6;       // ... this many bytes first ...
    int splitPauseMs = 3000;  // ... and the rest after this pause
    int replaceAnswer = 0;    // sends `replacement` instead of this answer
    std::string replacement = "S004Errxr_32";
    int hangUpAfter = 0;  // drops the line when unit N+1 (page or record) begins
    // When unit N+1 begins the line stops taking bytes, as a wedged adapter does: the
    // updater's writes block, and the instrument neither reads nor answers any more.
    int stallAfter = 0;
};

// A boot loader on the master side of a fresh pseudo-terminal, run on its own thread
// (Start/Stop) or driven by a caller's loop (Poll). Bytes that arrive while the updater's
// port runs at another speed than the instrument's are garbage to it, as on a real line;
// answers sent while the speeds differ arrive as NUL bytes (framing errors).
class SimInstrument {
public:
    explicit SimInstrument(SimFaults faults);
    virtual ~SimInstrument();
    SimInstrument(const SimInstrument&) = delete;
    SimInstrument& operator=(const SimInstrument&) = delete;

    // The path the updater opens as its serial port.
    const std::string& SlavePath() const { return line.SlavePath(); }
    // The instrument of this process on the line with that slave path, or null. Lets a
    // test's port find the instrument at the other end of its line.
    static SimInstrument* OnLine(const std::string& slavePath);

    void Start();
    void Stop();
    // One turn of the receive loop: waits at most maxWaitMs for bytes, handles them and
    // sends what is due. Returns false once the line is hung up.
    bool Poll(int maxWaitMs);

    // Every byte received at the instrument's own speed, in order.
    std::vector<std::uint8_t> ReceivedBytes() const;
    std::size_t ReceivedCount() const;
    // Bytes dropped because the updater's port ran at another speed.
    std::size_t GarbageBytes() const;
    // Every byte taken off the line, garbage included. The answers to them that were due
    // at once have been sent by the time they count here.
    std::size_t BytesTaken() const;
    // Bytes written to the line so far, and whether answers are still waiting to go.
    std::size_t BytesSent() const;
    bool OutputPending() const;
    // The speed the updater's port had when bytes last arrived (0 before any).
    int LastUpdaterSpeed() const;
    // The instrument's own line speed now.
    int Speed() const;
    int AnswersSent() const;
    // How many times a program opened the slave (a new session after a close counts).
    int SessionsSeen() const;
    bool SlaveOpen() const;
    bool HungUp() const;
    // True once a whole update has gone through (the subclass decides what that is).
    bool UpdateComplete() const;

    // Waits until at least `count` bytes have been received at the right speed.
    bool WaitForReceived(std::size_t count, int timeoutMs) const;
    // Waits until the line has been quiet (nothing received, nothing left to send) for
    // quietMs; returns false at timeoutMs.
    bool WaitForQuiet(int quietMs, int timeoutMs) const;
    bool WaitForUpdateComplete(int timeoutMs) const;

protected:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Called with the state lock held, once per byte received at the right speed.
    virtual void OnByte(std::uint8_t byte, TimePoint now) = 0;
    // Called with the lock held on every turn of the loop, for work that is due by time.
    virtual void OnTick(TimePoint) {}

    // Sends one answer, applying the faults; delayMs after the previous output.
    void Answer(const std::string& bytes, int delayMs = 0);
    void SetSpeed(int baud) { speed = baud; }
    int OwnSpeed() const { return speed; }
    void MarkUpdateComplete();
    void HangUpLine();
    void StallLine();

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    SimFaults faults;

private:
    struct Output {
        TimePoint due;
        std::string bytes;
        int speed;  // the instrument's speed when it sent them
    };
    void SendDue(TimePoint now);
    void Run();

    PseudoTerminal line;
    std::deque<Output> pending;
    std::vector<std::uint8_t> received;
    std::size_t garbage = 0;
    std::size_t sent = 0;
    int speed = 9600;
    int lastUpdaterSpeed = 0;
    int answers = 0;
    int sessions = 0;
    bool slaveOpen = false;
    bool hungUp = false;
    bool stalled = false;
    bool complete = false;
    TimePoint lastActivity;
    std::atomic<bool> stopRequested{false};
    std::thread worker;
};
