// The protocol's floor for a whole update of a firmware: the sum of the pauses that the
// boot-loader protocols prescribe, which no implementation can avoid. Reads the plain
// S-record text itself (not through the updater's code), so a fault there cannot shrink
// the floor it is measured against.
//   vandrel-update-floor mero|selk|tova FILE.mot [PROBED_PORTS]
// Prints: the pages programmed (M32C/87) or lines sent (TOVA), then the floor in ms.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace {

// M32C/87: every command is followed by its fixed pause before the answer is read.
constexpr int kSyncMs = 18 * 20 + 50;  // 18 synchronisation bytes, 20 ms each, then 50
constexpr int kCommandMs = 50;         // baud-rate command, version, lock, clear status
constexpr int kPauseBeforeSpeedMs = 20;
// A probe of "auto": synchronisation and the 9600 baud echo.
constexpr int kProbeMs = kSyncMs + kCommandMs;
// Clear status, pause after the command, first status poll.
constexpr int kEraseMs = 3 * kCommandMs;
constexpr int kPageMs = 3 * kCommandMs;

// TOVA: each record is followed by 50 ms, then the answer is read one byte per 2 ms.
constexpr int kRecordPauseMs = 50;
constexpr int kByteReadMs = 2;
constexpr int kReadyLength = 18;              // the handshake's answer
constexpr int kEraseAnswersLength = 14 + 10;  // "wait", then "done"
constexpr int kRecordAnswerLength = 10;       // "done"

int HexValue(const std::string& text, std::size_t at, std::size_t digits) {
    return static_cast<int>(std::strtol(text.substr(at, digits).c_str(), nullptr, 16));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: vandrel-update-floor mero|selk|tova FILE.mot [PROBED_PORTS]\n");
        return 2;
    }
    const std::string family = argv[1];
    const int probes = argc > 3 ? std::atoi(argv[3]) : 0;
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }

    std::set<int> pagesWithData;
    long lines = 0;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        ++lines;
        if (line.size() < 10 || line[0] != 'S' || line[1] != '2') {
            continue;
        }
        const int count = HexValue(line, 2, 2);
        const int address = HexValue(line, 4, 6);
        for (int i = 0; i < count - 4; ++i) {
            // An erased byte (0xFF) alone does not make a page worth programming.
            if (HexValue(line, 10 + 2 * static_cast<std::size_t>(i), 2) != 0xFF) {
                pagesWithData.insert((address + i) / 256);
            }
        }
    }

    long units = 0;
    long floorMs = static_cast<long>(probes) * kProbeMs;
    if (family == "tova") {
        units = lines;
        floorMs += kReadyLength * kByteReadMs + kEraseAnswersLength * kByteReadMs +
                   lines * (kRecordPauseMs + kRecordAnswerLength * kByteReadMs);
    } else {
        units = static_cast<long>(pagesWithData.size());
        // Connect, speed change (command at both speeds), version, two unlocks, erase,
        // the pages, lock, speed change back to 9600.
        floorMs += kProbeMs + kPauseBeforeSpeedMs + 2 * kCommandMs + kCommandMs + 2 * kCommandMs +
                   kEraseMs + units * kPageMs + kCommandMs + 2 * kCommandMs;
    }
    std::printf("%ld %ld\n", units, floorMs);
    return 0;
}
