// vandrel-sim: one simulated instrument on a fresh pseudo-terminal, for trying the updater
// without hardware. Prints the path to open; on exit writes what the instrument holds.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "SimM32C87.h"
#include "SimTova.h"

namespace {

// Written only by OnSignal and polled by main's loop every 20 ms.
volatile std::sig_atomic_t stopSignal = 0;

// Handles SIGINT, SIGTERM and SIGHUP by setting the flag only. The loop then ends normally, so the
// summary and the output file are still written.
void OnSignal(int) {
    stopSignal = 1;
}

// After a complete update the updater still reads the last answer and closes the port;
// wait for that close at most this long.
constexpr auto kLingerAfterUpdate = std::chrono::seconds(3);

// Printed after every Fail message, and alone for --help.
const char kUsage[] =
    "usage: vandrel-sim [options]\n"
    "  --family m32c|tova      boot loader to simulate (default m32c)\n"
    "  --output FILE           on exit write the flash (m32c: S-records, or binary when\n"
    "                          FILE ends in .bin) or the records received (tova)\n"
    "  --format srec|bin       force the flash file format\n"
    "  --fast                  no busy times (default: realistic erase and program times)\n"
    "  --erase-busy-ms N       busy time after an erase\n"
    "  --program-busy-ms N     busy time after a page program (m32c)\n"
    "  --record-busy-ms N      time before each record's answer (tova)\n"
    "  --fault F               may be repeated:\n"
    "      silent                 answer nothing\n"
    "      no-echo[=K]            no echo from the Kth baud-rate command on (m32c)\n"
    "      wrong-echo[=K]         wrong echo from the Kth baud-rate command on (m32c)\n"
    "      busy-polls=N           N busy status reads after each erase/program (m32c)\n"
    "      busy-forever           never ready after an erase/program (m32c)\n"
    "      erase-error            erase fails\n"
    "      program-error=N        the Nth page program fails (m32c)\n"
    "      flip-bit=N             the Nth page program arrives with one data bit changed\n"
    "                             and is programmed so (m32c)\n"
    "      record-error=N         the Nth record is answered with the error message (tova)\n"
    "      handshake=A,B,...      answers to successive handshakes: ready, wait, not-ready,\n"
    "                             done, echo; the last repeats (tova)\n"
    "      stray=N                a stray LF before the Nth answer\n"
    "      split=N[:K[:MS]]       the Nth answer in two parts, K bytes, then MS ms later\n"
    "                             the rest (default K 6, MS 3000)\n"
    "      never-match=N          the Nth answer is a text that is no message\n"
    "      hang-up=N              drop the line when page/record N+1 begins\n"
    "      stall=N                stop taking bytes when page/record N+1 begins: the\n"
    "                             updater's writes block (output flow stopped)\n"
    "  --load FILE             m32c: the flash holds this plain S-record file (.mot) at start,\n"
    "                          as an instrument with a firmware would\n"
    "  --print-path            print only the path, on the first line of stdout\n"
    "  --exit-after-update     exit once a whole update has gone through\n"
    "  --ignore-stdin          do not exit at the end of standard input\n";

// The -1 busy times mean "not given". Both family configs start from Realistic and are changed by
// ApplyFault while the arguments are read.
struct Options {
    bool tova = false;
    std::string output;
    std::string load;
    std::string format;
    bool fast = false;
    int eraseBusyMs = -1;
    int programBusyMs = -1;
    int recordBusyMs = -1;
    bool printPath = false;
    bool exitAfterUpdate = false;
    bool ignoreStdin = false;
    SimM32C87Config m32c = SimM32C87Config::Realistic();
    SimTovaConfig tovaConfig = SimTovaConfig::Realistic();
};

// Exit status 2 marks bad usage, as distinct from status 1 for run failures.
[[noreturn]] void Fail(const std::string& text) {
    std::cerr << "vandrel-sim: " << text << "\n" << kUsage;
    std::exit(2);
}

// Accepts decimal only. It rejects empty text, trailing characters, negatives and anything above
// 1e9, which keeps the cast to int in range; "12x" fails at the 'x'.
int Number(const std::string& text, const std::string& what) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 1000000000) {
        Fail("bad number for " + what + ": '" + text + "'");
    }
    return static_cast<int>(value);
}

std::string HandshakeAnswer(const std::string& name) {
    if (name == "ready")
        return SimTova::kReady;
    if (name == "wait")
        return SimTova::kWait;
    if (name == "not-ready")
        return SimTova::kNotReady;
    if (name == "done")
        return SimTova::kDone;
    if (name == "echo")
        return SimTova::kHandshake;
    Fail("unknown handshake answer '" + name + "'");
}

// Splits at the first '=', and the value is empty when there is none. Faults that both families
// know go into both SimFaults through `both`; the rest set one family's fields only.
void ApplyFault(const std::string& fault, Options& options) {
    std::size_t equals = fault.find('=');
    std::string name = fault.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : fault.substr(equals + 1);
    SimFaults& m = options.m32c.faults;
    SimFaults& t = options.tovaConfig.faults;
    auto both = [&](auto apply) {
        apply(m);
        apply(t);
    };
    if (name == "silent") {
        both([](SimFaults& f) { f.silent = true; });
    } else if (name == "no-echo" || name == "wrong-echo") {
        options.m32c.echoFault = name == "no-echo" ? SimM32C87Config::EchoFault::Missing
                                                   : SimM32C87Config::EchoFault::Wrong;
        // "no-echo" alone applies from the first baud-rate command; "wrong-echo=3" applies from
        // the third.
        options.m32c.echoFaultFrom = value.empty() ? 1 : Number(value, name);
    } else if (name == "busy-polls") {
        options.m32c.busyPolls = Number(value, name);
    } else if (name == "busy-forever") {
        options.m32c.busyPolls = SimM32C87Config::kBusyForever;
    } else if (name == "erase-error") {
        options.m32c.eraseError = true;
        // The error replaces the last erase answer, the one sent after the busy time.
        options.tovaConfig.eraseAnswers.back() = SimTova::kError;
    } else if (name == "program-error") {
        options.m32c.programErrorAtPage = Number(value, name);
    } else if (name == "flip-bit") {
        options.m32c.flipBitAtPage = Number(value, name);
    } else if (name == "record-error") {
        options.tovaConfig.recordErrorAt = Number(value, name);
    } else if (name == "handshake") {
        // The default answers are replaced, not added to. Each comma-separated item may carry ":N"
        // repeats, so "wait:2,ready" gives wait, wait, ready. An empty item, as after a trailing
        // comma, fails in HandshakeAnswer.
        options.tovaConfig.handshakeAnswers.clear();
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            // When no comma is left, the length wraps to a huge value and substr takes the rest.
            std::string item = value.substr(start, comma - start);
            std::size_t times = 1;
            if (std::size_t colon = item.find(':'); colon != std::string::npos) {
                times = static_cast<std::size_t>(Number(item.substr(colon + 1), name));
                item = item.substr(0, colon);
            }
            options.tovaConfig.handshakeAnswers.insert(options.tovaConfig.handshakeAnswers.end(),
                                                       times, HandshakeAnswer(item));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    } else if (name == "stray") {
        int n = Number(value, name);
        both([n](SimFaults& f) { f.strayBeforeAnswer = n; });
    } else if (name == "split") {
        // "N[:K[:MS]]": "4:10" splits answer 4 after 10 bytes with the default 3000 ms pause.
        std::size_t first = value.find(':');
        int n = Number(value.substr(0, first), name);
        int after = 6;
        int pauseMs = 3000;
        if (first != std::string::npos) {
            std::size_t second = value.find(':', first + 1);
            after = Number(value.substr(first + 1, second - first - 1), name);
            if (second != std::string::npos) {
                pauseMs = Number(value.substr(second + 1), name);
            }
        }
        both([=](SimFaults& f) {
            f.splitAnswer = n;
            f.splitAfter = after;
            f.splitPauseMs = pauseMs;
        });
    } else if (name == "never-match") {
        int n = Number(value, name);
        both([n](SimFaults& f) { f.replaceAnswer = n; });
    } else if (name == "hang-up") {
        int n = Number(value, name);
        both([n](SimFaults& f) { f.hangUpAfter = n; });
    } else if (name == "stall") {
        int n = Number(value, name);
        both([n](SimFaults& f) { f.stallAfter = n; });
    } else {
        Fail("unknown fault '" + fault + "'");
    }
}

// Options act in the order given, so a repeated fault setting the same field keeps the last one.
// The busy-time options are applied only after the loop, so their place relative to --fast does
// not matter.
Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument as this option's value and advances `i` past it.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Fail(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--family") {
            std::string family = next();
            if (family != "m32c" && family != "tova") {
                Fail("unknown family '" + family + "'");
            }
            options.tova = family == "tova";
        } else if (arg == "--output") {
            options.output = next();
        } else if (arg == "--load") {
            options.load = next();
        } else if (arg == "--format") {
            options.format = next();
            if (options.format != "srec" && options.format != "bin") {
                Fail("unknown format '" + options.format + "'");
            }
        } else if (arg == "--fast") {
            options.fast = true;
        } else if (arg == "--erase-busy-ms") {
            options.eraseBusyMs = Number(next(), arg);
        } else if (arg == "--program-busy-ms") {
            options.programBusyMs = Number(next(), arg);
        } else if (arg == "--record-busy-ms") {
            options.recordBusyMs = Number(next(), arg);
        } else if (arg == "--fault") {
            ApplyFault(next(), options);
        } else if (arg == "--print-path") {
            options.printPath = true;
        } else if (arg == "--exit-after-update") {
            options.exitAfterUpdate = true;
        } else if (arg == "--ignore-stdin") {
            options.ignoreStdin = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            Fail("unknown option '" + arg + "'");
        }
    }
    // Checked after the loop so that --load and --family may come in either order.
    if (options.tova && !options.load.empty()) {
        Fail("--load is for the m32c family");
    }
    // --fast zeroes every busy time first. Explicit times then override it, so "--erase-busy-ms
    // 500 --fast" keeps a 500 ms erase and a 0 ms program.
    if (options.fast) {
        options.m32c.eraseBusyMs = options.m32c.programBusyMs = 0;
        options.tovaConfig.eraseBusyMs = options.tovaConfig.recordBusyMs = 0;
    }
    if (options.eraseBusyMs >= 0) {
        // One erase time serves both families.
        options.m32c.eraseBusyMs = options.tovaConfig.eraseBusyMs = options.eraseBusyMs;
    }
    if (options.programBusyMs >= 0) {
        options.m32c.programBusyMs = options.programBusyMs;
    }
    if (options.recordBusyMs >= 0) {
        options.tovaConfig.recordBusyMs = options.recordBusyMs;
    }
    return options;
}

// True once standard input has ended; whatever is typed is dropped.
bool InputEnded() {
    // A zero timeout makes this a non-blocking check that runs on each pass of main's loop.
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0) {
        return false;
    }
    char buffer[256];
    // Drains up to 256 typed bytes without using them. Only EOF or an error other than EAGAIN or
    // EINTR ends the run.
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // Case-sensitive, so "DUMP.BIN" is not taken as binary.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = Parse(argc, argv);

    // The handlers are installed before the instrument starts, so Ctrl-C ends the loop instead of
    // killing the process before the output is saved.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    // Exactly one of these is made. `instrument` gives the loop the family-independent calls.
    std::unique_ptr<SimM32C87> m32c;
    std::unique_ptr<SimTova> tova;
    SimInstrument* instrument = nullptr;
    // An exception while the instrument is built or loaded ends the program with status 1.
    try {
        if (options.tova) {
            tova = std::make_unique<SimTova>(options.tovaConfig);
            instrument = tova.get();
        } else {
            m32c = std::make_unique<SimM32C87>(options.m32c);
            instrument = m32c.get();
            if (!options.load.empty()) {
                std::ifstream file(options.load, std::ios::binary);
                // The iterators read the stream buffer directly, so the check below fails only
                // when the file could not be opened.
                const std::string text((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
                std::string error;
                if (!file) {
                    std::cerr << "vandrel-sim: cannot read " << options.load << "\n";
                    return 2;
                }
                // Loaded before Start, so the flash already holds the firmware when the updater
                // connects.
                if (!m32c->LoadSRecords(text, error)) {
                    std::cerr << "vandrel-sim: " << options.load << ": " << error << "\n";
                    return 2;
                }
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "vandrel-sim: " << error.what() << "\n";
        return 1;
    }
    if (options.printPath) {
        // std::endl flushes, so a script reading stdout gets the path before the loop begins.
        std::cout << instrument->SlavePath() << std::endl;
    } else {
        std::cout << "Simulated " << (options.tova ? "TOVA" : "M32C/87") << " boot loader on "
                  << instrument->SlavePath()
                  << "\nOpen that path as the serial port; end with Ctrl-D or Ctrl-C." << std::endl;
    }
    instrument->Start();

    // Set on the first pass that sees a complete update. From then the run waits up to
    // kLingerAfterUpdate for the updater to close the port.
    std::chrono::steady_clock::time_point completedAt{};
    bool completed = false;
    // Ends on a signal, a hang-up fault, end of standard input, or a completed update that is
    // closed or has lingered long enough. The 20 ms sleep bounds how quickly each of these is
    // noticed.
    while (!stopSignal && !instrument->HungUp()) {
        if (!options.ignoreStdin && InputEnded()) {
            break;
        }
        if (options.exitAfterUpdate && instrument->UpdateComplete()) {
            auto now = std::chrono::steady_clock::now();
            if (!completed) {
                completed = true;
                completedAt = now;
            }
            if (!instrument->SlaveOpen() || now - completedAt > kLingerAfterUpdate) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stopped before the results are read, so counts and flash no longer change.
    instrument->Stop();

    // Stays true when no --output was given.
    bool saved = true;
    if (tova) {
        // Summaries go to stderr, keeping stdout for the path alone under --print-path.
        std::cerr << "vandrel-sim: " << tova->Handshakes() << " handshakes, " << tova->Erases()
                  << " erases, " << tova->Records().size() << " records\n";
        if (!options.output.empty()) {
            saved = tova->SaveRecords(options.output);
        }
    } else {
        std::cerr << "vandrel-sim: " << m32c->Erases() << " erases, "
                  << m32c->ProgrammedPages().size() << " pages programmed\n";
        // Where the boot loader was left: a run that ends after the speed change must
        // bring it back to 9600, locked again once it was unlocked.
        std::cerr << "vandrel-sim: left at " << m32c->Speed() << " baud, lock bits "
                  << (m32c->LockBitsEnabled() ? "enabled" : "disabled") << "\n";
        if (!options.output.empty()) {
            // --format wins; otherwise a ".bin" suffix picks binary. "dump.bin" alone gives
            // binary, and "dump.bin --format srec" gives S-records.
            bool binary = options.format == "bin" ||
                          (options.format.empty() && EndsWith(options.output, ".bin"));
            saved = binary ? m32c->SaveBinary(options.output) : m32c->SaveSRecords(options.output);
            // A binary file carries no addresses, so its base is reported here.
            if (binary && saved) {
                std::fprintf(stderr, "vandrel-sim: %s starts at address 0x%06X\n",
                             options.output.c_str(),
                             static_cast<unsigned>(m32c->FirstProgrammedAddress()));
            }
        }
    }
    // A write failure exits with 1, after the summary has already been printed.
    if (!saved) {
        std::cerr << "vandrel-sim: cannot write " << options.output << "\n";
        return 1;
    }
    return 0;
}
