#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "SimInstrument.h"

struct SimM32C87Config {
    static constexpr int kBusyForever = -1;
    enum class EchoFault { None, Missing, Wrong };

    // Time the flash stays busy after an erase or a page program.
    int eraseBusyMs = 0;
    int programBusyMs = 0;
    // Status reads answered busy after each erase or program, beyond the busy time;
    // kBusyForever: never ready again.
    int busyPolls = 0;
    bool eraseError = false;     // every erase fails (status bit 5)
    int programErrorAtPage = 0;  // the Nth page program fails (status bit 4)
    // The Nth page program (counted from 1) arrives with one bit of its data changed, as
    // a disturbed line would deliver it; the loader programs what it received.
    int flipBitAtPage = 0;
    std::uint32_t flipBitOffset = 0x12;  // the byte in the page ...
    std::uint8_t flipBitMask = 0x04;     // ... and the bit
    EchoFault echoFault = EchoFault::None;
    int echoFaultFrom = 1;  // first baud-rate command (counted from 1) it applies to
    std::string version = "VER.1.48";
    // A freshly reset boot loader answers only after 16 synchronisation bytes at 9600.
    bool requireSync = true;
    // Erase, program and lock-bit commands are ignored until the ID check passed.
    bool requireIdCheck = true;
    std::array<std::uint8_t, 7> idCode{0x3C, 0x5A, 0x96, 0xE1, 0x0F, 0x72, 0xA4};
    // Address ranges [begin, end) whose lock bits are set: kept by erase and refused by
    // program while lock bits are enabled (7A, the state after reset).
    struct Range {
        std::uint32_t begin;
        std::uint32_t end;
    };
    std::vector<Range> lockedRanges;
    SimFaults faults;

    // Busy times of a real chip, for demos and trying the updater by hand.
    static SimM32C87Config Realistic();
};

// The M32C/87 serial I/O boot loader with a 16 MiB flash array (the whole 24-bit address
// space, erased to 0xFF at start).
class SimM32C87 final : public SimInstrument {
public:
    static constexpr std::uint32_t kFlashSize = 1u << 24;
    static constexpr std::uint32_t kPageSize = 256;
    // Status register bits.
    static constexpr std::uint8_t kReady = 0x80;
    static constexpr std::uint8_t kEraseFailed = 0x20;
    static constexpr std::uint8_t kProgramFailed = 0x10;

    explicit SimM32C87(SimM32C87Config config = {});
    ~SimM32C87() override;

    std::vector<std::uint8_t> ReadFlash(std::uint32_t address, std::size_t length) const;
    // Addresses of the pages programmed successfully, in the order they came.
    std::vector<std::uint32_t> ProgrammedPages() const;
    // Every complete command with its address and data bytes, in order; the
    // synchronisation bytes are left out.
    std::vector<std::vector<std::uint8_t>> Commands() const;
    int StatusReads() const;
    // Page read commands answered so far.
    int PageReads() const;
    int Erases() const;
    bool IdVerified() const;
    bool LockBitsEnabled() const;
    bool Synchronised() const;

    // What a dump holds: every programmed page, erased bytes as 0xFF. The binary file runs
    // from the lowest programmed page to the end of the highest; FirstProgrammedAddress
    // gives its base. Both return false when the file cannot be written.
    bool SaveBinary(const std::string& path) const;
    bool SaveSRecords(const std::string& path) const;
    std::uint32_t FirstProgrammedAddress() const;
    // Fills the flash from plain S-record text (S1, S2 and S3 data records; S0, S5, S6
    // and the end records are passed over), as if a firmware had been written before the
    // instrument came; the loaded bytes are not counted as programmed. Returns false with
    // the line and the reason in `error` for a text that is no S-record file.
    bool LoadSRecords(const std::string& text, std::string& error);

protected:
    void OnByte(std::uint8_t byte, TimePoint now) override;

private:
    std::size_t CommandLength() const;
    void Execute(TimePoint now);
    void BaudRate(std::uint8_t command);
    void Status(TimePoint now);
    void EraseAll(TimePoint now);
    void ProgramPage(TimePoint now);
    void ReadPage();
    void CheckId();
    bool Locked(std::uint32_t begin, std::uint32_t end) const;
    std::vector<std::uint32_t> PagesInOrder() const;

    SimM32C87Config config;
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> current;
    std::vector<std::vector<std::uint8_t>> commands;
    std::vector<std::uint32_t> programmed;
    int zeroRun = 0;
    bool synced = false;
    bool idVerified = false;
    bool idTried = false;
    bool lockBits = true;
    std::uint8_t errorBits = 0;
    TimePoint busyUntil{};
    int busyPollsLeft = 0;
    int baudCommands = 0;
    int statusReads = 0;
    int pageReads = 0;
    int erases = 0;
    int pageCommands = 0;
};
