#pragma once

#include <string>
#include <vector>

#include "SimInstrument.h"

struct SimTovaConfig;

// The TOVA boot loader's text protocol at a fixed 57600 baud. Records arrive without
// line ends; each one's length follows from its own count field.
class SimTova final : public SimInstrument {
public:
    // The instrument's messages; the first and the erase request come from the updater.
    static constexpr const char* kHandshake = "M313MmpBduq_AFOBLI";
    static constexpr const char* kReady = "Z846QhgtmIERG_Y6Z5";
    static constexpr const char* kWait = "S005TOVAWait39";
    static constexpr const char* kNotReady = "S005NotReady74";
    static constexpr const char* kErase = "J289Dokha_9O";
    static constexpr const char* kDone = "S003Done16";
    static constexpr const char* kError = "S004Error_32";
    static constexpr int kSpeed = 57600;

    explicit SimTova(const SimTovaConfig& config);
    SimTova();
    ~SimTova() override;

    // Every S-record received, in order, as it stood on the line.
    std::vector<std::string> Records() const;
    // Every message received (handshakes, erase requests, records, and texts that were
    // none of these), in order.
    std::vector<std::string> Messages() const;
    int Handshakes() const;
    int Erases() const;

    // Writes the records, one per line. False when the file cannot be written.
    bool SaveRecords(const std::string& path) const;

protected:
    void OnByte(std::uint8_t byte, TimePoint now) override;
    void OnTick(TimePoint now) override;

private:
    std::size_t RecordLength() const;
    void Finish();
    void Record();

    std::vector<std::string> handshakeAnswers;
    std::vector<std::string> eraseAnswers;
    int eraseBusyMs;
    int recordBusyMs;
    int recordErrorAt;
    std::string text;
    TimePoint lastByte{};
    std::vector<std::string> records;
    std::vector<std::string> messages;
    int handshakes = 0;
    int erases = 0;
};

struct SimTovaConfig {
    // The answer to the Nth handshake is the Nth entry; the last one repeats.
    std::vector<std::string> handshakeAnswers{SimTova::kReady};
    // The answers to an erase request, the last one after eraseBusyMs.
    std::vector<std::string> eraseAnswers{SimTova::kWait, SimTova::kDone};
    int eraseBusyMs = 0;
    int recordBusyMs = 0;   // before each record's answer
    int recordErrorAt = 0;  // the Nth record is answered with the error message
    SimFaults faults;

    static SimTovaConfig Realistic();
};
