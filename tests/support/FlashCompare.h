#pragma once

#include <cstdint>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "SimM32C87.h"
#include "TestFirmware.h"

// Whether the simulated instrument's flash holds exactly `firmware` from `from` to the top
// of the address space: its bytes where it has data, erased (0xFF) everywhere else, so a
// page written to the wrong place or left out fails as well as a wrong byte. The failure
// counts the differences and names the first few.
inline ::testing::AssertionResult FlashHolds(const SimM32C87& sim,
                                             const test_firmware::Firmware& firmware,
                                             std::uint32_t from = 0xF00000) {
    constexpr std::uint32_t kTop = 0x1000000;
    const std::vector<std::uint8_t> flash = sim.ReadFlash(from, kTop - from);
    if (flash.size() != kTop - from) {
        return ::testing::AssertionFailure() << "the flash reads " << flash.size() << " bytes";
    }
    int differences = 0;
    std::ostringstream first;
    auto data = firmware.memory.lower_bound(from);
    for (std::uint32_t i = 0; i < flash.size(); ++i) {
        const std::uint32_t address = from + i;
        while (data != firmware.memory.end() && data->first < address) {
            ++data;
        }
        const std::uint8_t expected =
            data != firmware.memory.end() && data->first == address ? data->second : 0xFF;
        if (flash[i] != expected && ++differences <= 5) {
            first << "\n  at " << std::hex << address << ": " << int(flash[i]) << " instead of "
                  << int(expected) << std::dec;
        }
    }
    if (differences != 0) {
        return ::testing::AssertionFailure()
               << differences << " bytes differ from the firmware" << first.str();
    }
    return ::testing::AssertionSuccess();
}
