/*
 * Simulates the TOVA boot loader's side of a text protocol. OnByte gathers bytes into `text` and
 * picks the kind of text from its first character. An 'S' record ends once the length taken from
 * its count field is reached. An 'M' or 'J' text is matched character by character against the
 * handshake or erase request. Any other starting byte becomes a one-character message. OnTick
 * closes a text that stalls for 100 ms, and each complete text is queued an answer from the
 * configured lists or from the record's checksum.
 */
#include "SimTova.h"

#include "HexDigit.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace {

// A text that stops short of its own length is taken as ended after this much quiet.
constexpr auto kQuietEnd = std::chrono::milliseconds(100);

// Returns -1 when fewer than two characters remain at `at` or either is no hex digit; "S10A" at 2
// gives 0x0A = 10.
int HexByte(const std::string& text, std::size_t at) {
    if (at + 1 >= text.size()) {
        return -1;
    }
    int high = HexDigit(text[at]);
    int low = HexDigit(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The count byte, the address and data bytes and the checksum add up to 0xFF.
bool ChecksumRight(const std::string& record) {
    // Needs an even length of at least six: type, count and checksum. Summing starts after "S" and
    // the type digit; "S9030000FC" sums 03+00+00+FC = 0xFF and passes.
    if (record.size() < 6 || record.size() % 2 != 0) {
        return false;
    }
    unsigned sum = 0;
    for (std::size_t at = 2; at < record.size(); at += 2) {
        int value = HexByte(record, at);
        if (value < 0) {
            return false;
        }
        sum += static_cast<unsigned>(value);
    }
    return (sum & 0xFF) == 0xFF;
}

}  // namespace

SimTovaConfig SimTovaConfig::Realistic() {
    SimTovaConfig config;
    config.eraseBusyMs = 2000;
    config.recordBusyMs = 2;
    return config;
}

SimTova::SimTova() : SimTova(SimTovaConfig{}) {}

SimTova::SimTova(const SimTovaConfig& config)
    : SimInstrument(config.faults),
      handshakeAnswers(config.handshakeAnswers),
      eraseAnswers(config.eraseAnswers),
      eraseBusyMs(config.eraseBusyMs),
      recordBusyMs(config.recordBusyMs),
      recordErrorAt(config.recordErrorAt) {
    SetSpeed(kSpeed);
}

SimTova::~SimTova() {
    // Stops the instrument before this object's members are destroyed.
    Stop();
}

void SimTova::OnByte(std::uint8_t byte, TimePoint now) {
    // Every byte moves the quiet timer, so OnTick measures silence from the last byte.
    lastByte = now;
    char c = static_cast<char>(byte);
    if (text.empty()) {
        // Between texts, a byte that starts nothing known, such as a line end, is kept as a
        // one-character message and dropped.
        if (c != 'S' && c != 'M' && c != 'J') {
            messages.emplace_back(1, c);
            return;
        }
        // Hang-up and stall act only at the 'S' that would begin record hangUpAfter+1 or
        // stallAfter+1; that byte is not kept.
        if (c == 'S' && faults.hangUpAfter > 0 &&
            records.size() >= static_cast<std::size_t>(faults.hangUpAfter)) {
            HangUpLine();
            return;
        }
        if (c == 'S' && faults.stallAfter > 0 &&
            records.size() >= static_cast<std::size_t>(faults.stallAfter)) {
            StallLine();
            return;
        }
    }
    text.push_back(c);
    if (text[0] == 'S') {
        // With "S113…", the count 0x13 = 19 gives 4 + 38 = 42 characters. Until the count's two
        // digits are in, RecordLength is the maximum and no record ends.
        if (text.size() >= RecordLength()) {
            Record();
        }
        return;
    }
    bool handshake = text[0] == 'M';
    const char* expected = handshake ? kHandshake : kErase;
    std::size_t expectedLength = std::strlen(expected);
    // Only the characters received so far are compared, so the first differing character ends the
    // text at once as an unknown message.
    if (text.compare(0, text.size(), expected, std::min(text.size(), expectedLength)) != 0) {
        Finish();
    } else if (text.size() == expectedLength) {
        messages.push_back(text);
        text.clear();
        if (handshake) {
            ++handshakes;
            // Clamped so the last answer repeats: with {wait, ready}, the third handshake gets
            // ready. An empty list answers nothing.
            std::size_t index = std::min<std::size_t>(handshakes, handshakeAnswers.size()) - 1;
            if (!handshakeAnswers.empty()) {
                Answer(handshakeAnswers[index]);
            }
        } else {
            ++erases;
            // All erase answers are queued at once; only the last waits eraseBusyMs, so by default
            // Wait comes at once and Done after the busy time.
            for (std::size_t i = 0; i < eraseAnswers.size(); ++i) {
                Answer(eraseAnswers[i], i + 1 == eraseAnswers.size() ? eraseBusyMs : 0);
            }
        }
    }
}

void SimTova::OnTick(TimePoint now) {
    if (!text.empty() && now - lastByte > kQuietEnd) {
        Finish();
    }
}

std::size_t SimTova::RecordLength() const {
    int count = HexByte(text, 2);
    // Without a readable count the record ends when the line goes quiet.
    return count < 0 ? std::numeric_limits<std::size_t>::max() : 4 + 2 * count;
}

void SimTova::Finish() {
    // A short 'S' text still goes through Record, where the failed checksum answers it with the
    // error message.
    if (text[0] == 'S') {
        Record();
    } else {
        messages.push_back(text);
        text.clear();
    }
}

void SimTova::Record() {
    records.push_back(text);
    messages.push_back(text);
    // recordErrorAt counts from 1, and records is never empty here, so 0 never matches.
    bool failed = static_cast<int>(records.size()) == recordErrorAt || !ChecksumRight(text);
    Answer(failed ? kError : kDone, recordBusyMs);
    // S7, S8 and S9 end records complete the update after their answer has been queued.
    if (text.size() > 1 && (text[1] == '7' || text[1] == '8' || text[1] == '9')) {
        MarkUpdateComplete();
    }
    text.clear();
}

std::vector<std::string> SimTova::Records() const {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
}

std::vector<std::string> SimTova::Messages() const {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
}

int SimTova::Handshakes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return handshakes;
}

int SimTova::Erases() const {
    std::lock_guard<std::mutex> lock(mutex);
    return erases;
}

bool SimTova::SaveRecords(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    // The flush result is false if the file could not be opened or a write failed.
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& record : records) {
        out << record << '\n';
    }
    return static_cast<bool>(out.flush());
}
