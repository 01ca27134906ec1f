// The whole update of the dialog, from the Update button to its end, fed with any
// instrument answers: a run that reports success has sent the whole firmware, no data
// record of it was refused, and with the read-back every page came back as written.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CVandrelDlg.h"
#include "FuzzCheck.h"
#include "FuzzLine.h"
#include "ProtocolFuzzSupport.h"
#include "RecordingWindow.h"
#include "TestFirmware.h"

namespace {

constexpr const char* kPort = "/dev/ttyFUZZ";
constexpr int kPageSize = 256;

struct Family {
    const char* header;
    bool tova;
    test_firmware::Firmware firmware;
    // The built-in image of it, made once: enciphering it anew for every input would
    // cost more than the update.
    std::string image = test_firmware::MakeEmbeddedImage(header, firmware.Text());
};

const Family& FamilyFor(std::uint8_t selector) {
    static const Family families[] = {
        {"Zevrin MERO V5.03b", false,
         test_firmware::MakeFirmware({{0xFFF010, 300}, {0xFFF800, 16}})},
        {"Zevrin SELK V1.00", false, test_firmware::MakeFirmware({{0xFFFE80, 200}})},
        {"Morvanlek TOVA V1.00", true, test_firmware::MakeFirmware({{0x020000, 48}}, 16, 7)},
    };
    return families[(selector & 0x0F) % 3];
}

// The page's program command was written, and right after it (and its repeats) the page.
bool PageSent(const std::vector<fuzz_line::LineEvent>& events, std::uint32_t address,
              const std::string& page) {
    const std::string command = {'\x41', static_cast<char>((address >> 8) & 0xFF),
                                 static_cast<char>((address >> 16) & 0xFF)};
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].written || events[i].bytes != command) {
            continue;
        }
        std::size_t next = i + 1;
        while (next < events.size() && events[next].written && events[next].bytes == command) {
            ++next;
        }
        if (next < events.size() && events[next].written && events[next].bytes == page) {
            return true;
        }
    }
    return false;
}

void CheckPagesSent(const fuzz_line::ScriptedLine& line, const test_firmware::Firmware& firmware) {
    std::set<std::uint32_t> pages;
    for (const auto& [address, byte] : firmware.memory) {
        pages.insert(address & ~std::uint32_t{kPageSize - 1});
    }
    for (std::uint32_t address : pages) {
        std::string page(kPageSize, '\xFF');
        for (int i = 0; i < kPageSize; ++i) {
            const auto found = firmware.memory.find(address + static_cast<std::uint32_t>(i));
            if (found != firmware.memory.end()) {
                page[static_cast<std::size_t>(i)] = static_cast<char>(found->second);
            }
        }
        FUZZ_CHECK(PageSent(line.Events(), address, page));
    }
}

// Each page was read back, and what the instrument answered was the page.
void CheckPagesVerified(const fuzz_line::ScriptedLine& line,
                        const test_firmware::Firmware& firmware) {
    std::set<std::uint32_t> pages;
    for (const auto& [address, byte] : firmware.memory) {
        pages.insert(address & ~std::uint32_t{kPageSize - 1});
    }
    const std::vector<fuzz_line::LineEvent>& events = line.Events();
    for (std::uint32_t address : pages) {
        const std::string command = {'\xFF', static_cast<char>((address >> 8) & 0xFF),
                                     static_cast<char>((address >> 16) & 0xFF)};
        std::string page(kPageSize, '\xFF');
        for (int i = 0; i < kPageSize; ++i) {
            const auto found = firmware.memory.find(address + static_cast<std::uint32_t>(i));
            if (found != firmware.memory.end()) {
                page[static_cast<std::size_t>(i)] = static_cast<char>(found->second);
            }
        }
        bool matched = false;
        for (std::size_t i = 0; i < events.size() && !matched; ++i) {
            matched = events[i].written && events[i].bytes == command &&
                      line.AnswerTo(i).compare(0, page.size(), page) == 0;
        }
        FUZZ_CHECK(matched);
    }
}

// Every line went out in order, and no data record's answer was the refusal.
void CheckLinesSent(const fuzz_line::ScriptedLine& line, const test_firmware::Firmware& firmware) {
    const std::vector<fuzz_line::LineEvent>& events = line.Events();
    std::size_t next = 0;
    for (std::size_t i = 0; i < events.size() && next < firmware.lines.size(); ++i) {
        if (!events[i].written || events[i].bytes != firmware.lines[next]) {
            continue;
        }
        if (IsDataRecord(firmware.lines[next])) {
            FUZZ_CHECK(line.AnswerTo(i) != kTovaRefusal);
        }
        ++next;
    }
    FUZZ_CHECK(next == firmware.lines.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    const Family& family = FamilyFor(selector);
    const bool searchPorts = (selector & 0x10) != 0;
    const bool traced = (selector & 0x20) != 0;
    const bool verify = (selector & 0x40) != 0;
    fuzz_line::ScriptedLine line(data + 1, size - 1);

    std::string image = family.image;
    RecordingWindow window;
    CVandrelDlg dialog(window, Language::English, traced ? "/dev/null" : "");
    // Not the machine's sleep and shutdown inhibitor for every input.
    dialog.sessionGuard.reset();
    dialog.brandLetter = 'F';
    dialog.useEmbeddedImage = true;
    dialog.embeddedImage = image.data();
    dialog.verifyAfterWrite = verify;
    dialog.discoverPorts = [](std::vector<SSerInfo>& ports, bool) {
        SSerInfo info;
        info.devicePath = kPort;
        info.portName = kPort;
        ports.push_back(info);
    };
    dialog.OnInitDialog();
    if (!searchPorts) {
        dialog.portText = kPort;
    }
    dialog.OnOK();

    const std::string success = dialog.Text(IDS_SUCCESS_BOX);
    bool succeeded = false;
    for (const std::string& box : window.messageBoxes) {
        succeeded = succeeded || box == success;
    }
    if (succeeded) {
        FUZZ_CHECK(dialog.statusText == dialog.Text(IDS_COMPLETED));
        if (family.tova) {
            CheckLinesSent(line, family.firmware);
        } else {
            CheckPagesSent(line, family.firmware);
            if (verify) {
                CheckPagesVerified(line, family.firmware);
            }
        }
    }
    dialog.OnCancel();
    return 0;
}
