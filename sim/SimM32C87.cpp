/*
 * Simulates a boot loader that holds a flash image in memory, initially all 0xFF. OnByte first
 * requires auto-baud synchronisation where the config demands it. It then collects bytes into
 * `current` until CommandLength says the command is complete, records it and lets Execute act on
 * it. Execute changes speed, answers version and status reads, checks the ID, and erases, programs
 * or reads pages. Erase, program, page read and lock changes take effect only once the ID is
 * verified. The accessors and the S-record and binary save and load methods lock the shared mutex
 * so tests can inspect and seed the flash.
 */
#include "SimM32C87.h"

#include "HexDigit.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

namespace {

constexpr std::uint8_t kSync = 0x00;
constexpr std::uint8_t kBaud9600 = 0xB0;
constexpr std::uint8_t kVersion = 0xFB;
constexpr std::uint8_t kIdCheck = 0xF5;
constexpr std::uint8_t kErase = 0xA7;
constexpr std::uint8_t kEraseConfirm = 0xD0;
constexpr std::uint8_t kPageProgram = 0x41;
constexpr std::uint8_t kPageRead = 0xFF;
constexpr std::uint8_t kReadStatus = 0x70;
constexpr std::uint8_t kClearStatus = 0x50;
constexpr std::uint8_t kLockEnable = 0x7A;
constexpr std::uint8_t kLockDisable = 0x75;
// Number of consecutive kSync bytes needed before commands are accepted.
constexpr int kSyncBytesNeeded = 16;
constexpr std::uint32_t kIdAddress = 0xFFFFDF;
// Second status byte: result of the ID check in bits 3-2.
constexpr std::uint8_t kIdMismatch = 0x04;
constexpr std::uint8_t kIdVerified = 0x0C;

// Indexed by the baud command minus kBaud9600, so commands 0xB0 to 0xB3 select entries 0 to 3.
constexpr int kBaudRates[] = {9600, 19200, 38400, 57600};

}  // namespace

// Busy times for erase and programming; all other fields keep their defaults.
SimM32C87Config SimM32C87Config::Realistic() {
    SimM32C87Config config;
    config.eraseBusyMs = 1500;
    config.programBusyMs = 5;
    return config;
}

SimM32C87::SimM32C87(SimM32C87Config configIn)
    : SimInstrument(configIn.faults), config(std::move(configIn)), flash(kFlashSize, 0xFF) {
    // A config that does not require sync or an ID check starts already synchronised or verified.
    synced = !config.requireSync;
    idVerified = !config.requireIdCheck;
}

SimM32C87::~SimM32C87() {
    // Stops the worker here so that it cannot call OnByte or OnTick while the derived part is
    // being destroyed, which the base destructor's Stop would be too late to prevent.
    Stop();
}

void SimM32C87::OnByte(std::uint8_t byte, TimePoint now) {
    if (!synced) {
        // Auto-baud synchronisation: a run of zero bytes at 9600; anything else starts over.
        zeroRun = byte == kSync ? zeroRun + 1 : 0;
        synced = zeroRun >= kSyncBytesNeeded;
        return;
    }
    if (current.empty()) {
        // Sync bytes between commands are skipped and never start a command.
        if (byte == kSync) {
            return;
        }
        // pageCommands counts page-program commands already completed. With hangUpAfter 3, the
        // first byte of the fourth one drops the line before that byte is stored.
        if (byte == kPageProgram && faults.hangUpAfter > 0 && pageCommands >= faults.hangUpAfter) {
            HangUpLine();
            return;
        }
        if (byte == kPageProgram && faults.stallAfter > 0 && pageCommands >= faults.stallAfter) {
            StallLine();
            return;
        }
    }
    current.push_back(byte);
    // The length can grow as bytes arrive, as it does for the ID check, so it is recomputed on
    // every byte.
    if (current.size() >= CommandLength()) {
        commands.push_back(current);
        Execute(now);
        current.clear();
    }
}

std::size_t SimM32C87::CommandLength() const {
    switch (current[0]) {
        case kErase:
            return 2;
        case kPageProgram:
            return 3 + kPageSize;
        case kPageRead:
            return 3;
        case kIdCheck:
            // Address (3 bytes) and count, then the count's ID bytes.
            return current.size() < 5 ? 5 : 5 + current[4];
        default:
            return 1;
    }
}

void SimM32C87::Execute(TimePoint now) {
    switch (current[0]) {
        case 0xB0:
        case 0xB1:
        case 0xB2:
        case 0xB3:
            BaudRate(current[0]);
            break;
        case kVersion:
            Answer(config.version);
            break;
        case kReadStatus:
            Status(now);
            break;
        case kClearStatus:
            errorBits = 0;
            break;
        case kLockEnable:
        case kLockDisable:
            if (idVerified) {
                // Lock changes from an unverified updater are ignored without an error.
                lockBits = current[0] == kLockEnable;
            }
            break;
        case kErase:
            if (current[1] != kEraseConfirm) {
                // A broken command sequence sets both error bits, as on the chip.
                errorBits |= kEraseFailed | kProgramFailed;
            } else if (idVerified) {
                EraseAll(now);
            }
            break;
        case kPageProgram:
            // Counted even when the ID is not verified, so programErrorAtPage and flipBitAtPage
            // number every page command received.
            ++pageCommands;
            if (idVerified) {
                ProgramPage(now);
            }
            break;
        case kIdCheck:
            CheckId();
            break;
        case kPageRead:
            if (idVerified) {
                ReadPage();
            }
            break;
        default:
            break;
    }
}

void SimM32C87::BaudRate(std::uint8_t command) {
    ++baudCommands;
    bool faulty = config.echoFault != SimM32C87Config::EchoFault::None &&
                  baudCommands >= config.echoFaultFrom;
    // The echo leaves at the old speed; the loader switches right after it.
    if (!faulty) {
        Answer(std::string(1, static_cast<char>(command)));
    } else if (config.echoFault == SimM32C87Config::EchoFault::Wrong) {
        Answer(std::string(1, static_cast<char>(command ^ 0x01)));
    }
    // A switch back to 9600 while already at 9600, after at least one page was programmed, marks
    // the update complete.
    if (command == kBaud9600 && OwnSpeed() == 9600 && !programmed.empty()) {
        MarkUpdateComplete();
    }
    SetSpeed(kBaudRates[command - kBaud9600]);
}

void SimM32C87::Status(TimePoint now) {
    ++statusReads;
    // The chip reads ready only when both the busy time has passed and the configured number of
    // busy polls has been used up.
    bool ready = now >= busyUntil && busyPollsLeft == 0;
    if (busyPollsLeft > 0) {
        --busyPollsLeft;
    }
    std::uint8_t first = static_cast<std::uint8_t>((ready ? kReady : 0) | errorBits);
    // Second byte: verified, tried but failed, or never tried (0).
    std::uint8_t second = idVerified ? kIdVerified : idTried ? kIdMismatch : 0;
    Answer(std::string{static_cast<char>(first), static_cast<char>(second)});
}

void SimM32C87::EraseAll(TimePoint now) {
    ++erases;
    busyUntil = now + std::chrono::milliseconds(config.eraseBusyMs);
    busyPollsLeft = config.busyPolls;
    if (config.eraseError) {
        errorBits |= kEraseFailed;
        return;
    }
    // Without lock bits or locked ranges the whole flash is erased. Otherwise only pages that
    // touch no locked range are erased.
    if (!lockBits || config.lockedRanges.empty()) {
        std::fill(flash.begin(), flash.end(), 0xFF);
        return;
    }
    for (std::uint32_t page = 0; page < kFlashSize; page += kPageSize) {
        if (!Locked(page, page + kPageSize)) {
            std::fill_n(flash.begin() + page, kPageSize, 0xFF);
        }
    }
}

void SimM32C87::ProgramPage(TimePoint now) {
    busyUntil = now + std::chrono::milliseconds(config.programBusyMs);
    busyPollsLeft = config.busyPolls;
    // Page address from the two address bytes, with the low byte always zero. For example,
    // current[1] 0x34 and current[2] 0x12 give 0x123400.
    std::uint32_t address = (std::uint32_t{current[2]} << 16) | (std::uint32_t{current[1]} << 8);
    if (pageCommands == config.programErrorAtPage ||
        (lockBits && Locked(address, address + kPageSize))) {
        errorBits |= kProgramFailed;
        return;
    }
    if (pageCommands == config.flipBitAtPage) {
        // Flips bits in the received data before it is written, so the flash differs from what the
        // updater sent.
        current[3 + config.flipBitOffset % kPageSize] ^= config.flipBitMask;
    }
    // Programming only clears bits; after an erase that is a plain write.
    for (std::uint32_t i = 0; i < kPageSize; ++i) {
        flash[address + i] &= current[3 + i];
    }
    // Each program is recorded, including repeats of the same page.
    programmed.push_back(address);
}

void SimM32C87::ReadPage() {
    ++pageReads;
    const std::uint32_t address =
        (std::uint32_t{current[2]} << 16) | (std::uint32_t{current[1]} << 8);
    Answer(std::string(flash.begin() + address, flash.begin() + address + kPageSize));
}

void SimM32C87::CheckId() {
    idTried = true;
    std::uint32_t address =
        current[1] | (std::uint32_t{current[2]} << 8) | (std::uint32_t{current[3]} << 16);
    idVerified = address == kIdAddress && current[4] == config.idCode.size() &&
                 std::equal(config.idCode.begin(), config.idCode.end(), current.begin() + 5);
    // Without a required ID check, any attempt still verifies, even with a wrong address or code.
    if (!config.requireIdCheck) {
        idVerified = true;
    }
}

// Half-open ranges: a page that ends exactly at range.begin does not overlap it.
bool SimM32C87::Locked(std::uint32_t begin, std::uint32_t end) const {
    return std::any_of(config.lockedRanges.begin(), config.lockedRanges.end(),
                       [&](const SimM32C87Config::Range& range) {
                           return begin < range.end && range.begin < end;
                       });
}

std::vector<std::uint8_t> SimM32C87::ReadFlash(std::uint32_t address, std::size_t length) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (address >= kFlashSize) {
        return {};
    }
    // Clamped so that a read past the end returns only the bytes that exist.
    length = std::min<std::size_t>(length, kFlashSize - address);
    return std::vector<std::uint8_t>(flash.begin() + address, flash.begin() + address + length);
}

std::vector<std::uint32_t> SimM32C87::ProgrammedPages() const {
    std::lock_guard<std::mutex> lock(mutex);
    return programmed;
}

std::vector<std::vector<std::uint8_t>> SimM32C87::Commands() const {
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
}

int SimM32C87::StatusReads() const {
    std::lock_guard<std::mutex> lock(mutex);
    return statusReads;
}

int SimM32C87::PageReads() const {
    std::lock_guard<std::mutex> lock(mutex);
    return pageReads;
}

int SimM32C87::Erases() const {
    std::lock_guard<std::mutex> lock(mutex);
    return erases;
}

bool SimM32C87::IdVerified() const {
    std::lock_guard<std::mutex> lock(mutex);
    return idVerified;
}

bool SimM32C87::LockBitsEnabled() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lockBits;
}

bool SimM32C87::Synchronised() const {
    std::lock_guard<std::mutex> lock(mutex);
    return synced;
}

// Takes no lock, so callers must hold the mutex. The set removes duplicates and sorts by address.
std::vector<std::uint32_t> SimM32C87::PagesInOrder() const {
    std::set<std::uint32_t> pages(programmed.begin(), programmed.end());
    return std::vector<std::uint32_t>(pages.begin(), pages.end());
}

std::uint32_t SimM32C87::FirstProgrammedAddress() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::uint32_t> pages = PagesInOrder();
    return pages.empty() ? 0 : pages.front();
}

bool SimM32C87::SaveBinary(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint32_t> pages = PagesInOrder();
    if (!pages.empty()) {
        std::uint32_t begin = pages.front();
        std::uint32_t end = pages.back() + kPageSize;
        // Writes the flash from the lowest to the end of the highest programmed page, gaps
        // included as they are in flash.
        out.write(reinterpret_cast<const char*>(flash.data() + begin), end - begin);
    }
    return static_cast<bool>(out.flush());
}

namespace {

std::string SRecord(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data,
                    std::size_t length) {
    std::vector<std::uint8_t> fields;
    // The count covers the address bytes, the data and the checksum byte.
    fields.push_back(static_cast<std::uint8_t>(addressBytes + length + 1));
    for (int shift = (addressBytes - 1) * 8; shift >= 0; shift -= 8) {
        fields.push_back(static_cast<std::uint8_t>(address >> shift));
    }
    fields.insert(fields.end(), data, data + length);
    unsigned sum = 0;
    std::string line = std::string("S") + type;
    char hex[3];
    for (std::uint8_t field : fields) {
        sum += field;
        std::snprintf(hex, sizeof hex, "%02X", field);
        line += hex;
    }
    // The checksum is the one's complement of the low byte of the sum. An S8 record at address 0
    // with no data sums to 4 and gives "S804000000FB".
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(~sum & 0xFF));
    return line + hex + "\n";
}

}  // namespace

bool SimM32C87::SaveSRecords(const std::string& path) const {
    constexpr std::size_t kBytesPerRecord = 32;
    static const std::uint8_t kHeader[] = {'v', 'a', 'n', 'd', 'r', 'e', 'l', '-', 's', 'i', 'm'};
    std::lock_guard<std::mutex> lock(mutex);
    std::ofstream out(path, std::ios::trunc);
    out << SRecord('0', 0, 2, kHeader, sizeof kHeader);
    for (std::uint32_t page : PagesInOrder()) {
        // Writes 32-byte records and skips chunks that are still all 0xFF.
        for (std::uint32_t at = page; at < page + kPageSize; at += kBytesPerRecord) {
            const std::uint8_t* data = flash.data() + at;
            if (std::any_of(data, data + kBytesPerRecord,
                            [](std::uint8_t b) { return b != 0xFF; })) {
                out << SRecord('2', at, 3, data, kBytesPerRecord);
            }
        }
    }
    // Termination record with a 24-bit start address of 0.
    out << SRecord('8', 0, 3, nullptr, 0);
    return static_cast<bool>(out.flush());
}

bool SimM32C87::LoadSRecords(const std::string& text, std::string& error) {
    const auto hex = HexDigit;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> records;
    int lineNumber = 0;
    // Every line is parsed and checked before any flash is written, so a failure leaves the flash
    // unchanged.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string record = text.substr(start, end - start);
        start = end + 1;
        // Blank lines are counted too, so error messages give the line's position in the text.
        ++lineNumber;
        if (!record.empty() && record.back() == '\r') {
            record.pop_back();
        }
        if (record.empty()) {
            continue;
        }
        const auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        // Needs the S, a type and at least one byte, and an even length so the hex digits pair up.
        if (record.size() < 4 || record[0] != 'S' || record.size() % 2 != 0) {
            return fail("not an S-record");
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 2; i < record.size(); i += 2) {
            const int high = hex(record[i]);
            const int low = hex(record[i + 1]);
            if (high < 0 || low < 0) {
                return fail("not a hex digit");
            }
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        // The count byte must equal the number of bytes that follow it.
        if (bytes[0] + 1u != bytes.size()) {
            return fail("the count does not match the record's length");
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            sum += bytes[i];
        }
        if (((~sum) & 0xFF) != bytes.back()) {
            return fail("bad checksum");
        }
        const int addressBytes = record[1] == '1' ? 2 : record[1] == '2' ? 3 : record[1] == '3' ? 4 : 0;
        if (addressBytes == 0) {
            // Header, count, and termination records are accepted and skipped.
            if (std::string("056789").find(record[1]) == std::string::npos) {
                return fail("unknown record type");
            }
            continue;
        }
        if (bytes.size() < static_cast<std::size_t>(addressBytes) + 2) {
            return fail("record too short");
        }
        std::uint32_t address = 0;
        for (int i = 0; i < addressBytes; ++i) {
            // Addresses are big-endian.
            address = (address << 8) | bytes[1 + i];
        }
        std::vector<std::uint8_t> data(bytes.begin() + 1 + addressBytes, bytes.end() - 1);
        // The check is written so that address + size cannot overflow.
        if (address >= kFlashSize || data.size() > kFlashSize - address) {
            return fail("data beyond the 24-bit address space");
        }
        records.emplace_back(address, std::move(data));
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [address, data] : records) {
        std::copy(data.begin(), data.end(), flash.begin() + address);
    }
    return true;
}
