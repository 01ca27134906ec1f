// Writes a deterministic demo firmware as plain S-record text (".mot").
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "FirmwareGenerator.h"
#include "ToolFiles.h"

namespace {

// Returns 2, so each caller can end main with `return Usage();`.
int Usage() {
    std::fprintf(
        stderr,
        "usage: vandrel-genfw --builtin --out FILE\n"
        "       vandrel-genfw [--family mero|selk|tova] (--lines N [--chars N] | --pages N)\n"
        "                     [--lf] [--seed N] --out FILE\n"
        "  --builtin  the built-in demo image: mero, 17452 lines, 802662 characters\n"
        "  --lines N  N lines in all (header, vectors and end record included)\n"
        "  --chars N  with --lines: exactly N characters, line ends included\n"
        "  --pages N  N full 256-byte pages of data, a blank page after every eighth\n"
        "  --lf       end lines with LF instead of CR LF\n");
    return 2;
}

}  // namespace

// Options are applied in the order given, and a later one overrides an earlier one.
int main(int argc, char** argv) {
    firmware_tools::GeneratorOptions options;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last falls through to Usage.
        const bool hasValue = i + 1 < argc;
        if (arg == "--builtin") {
            // Replaces every option set so far. Options before --builtin are lost, and those after
            // it change the built-in layout.
            options = firmware_tools::BuiltInFirmwareOptions();
        } else if (arg == "--family" && hasValue) {
            if (!firmware_tools::ParseFamily(argv[++i], options.family)) {
                return Usage();
            }
        } else if (arg == "--lines" && hasValue) {
            // atoi gives 0 for a non-number, and 0 lines means page mode.
            options.lines = std::atoi(argv[++i]);
        } else if (arg == "--chars" && hasValue) {
            options.characters = std::atoll(argv[++i]);
        } else if (arg == "--pages" && hasValue) {
            options.pages = std::atoi(argv[++i]);
        } else if (arg == "--seed" && hasValue) {
            // Base 0 accepts a 0x prefix for hex and a leading 0 for octal.
            options.seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--lf") {
            options.crlf = false;
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else {
            return Usage();
        }
    }
    // --out is required, and no file is opened without it.
    if (out.empty()) {
        return Usage();
    }
    try {
        // The text is generated before WriteWholeFile opens the file, so a generation error leaves
        // no output file.
        if (!firmware_tools::WriteWholeFile(out, firmware_tools::GenerateFirmware(options))) {
            std::fprintf(stderr, "vandrel-genfw: cannot write %s\n", out.c_str());
            return 1;
        }
    } catch (const std::invalid_argument& error) {
        // Only invalid_argument is caught and reported, with exit code 1.
        std::fprintf(stderr, "vandrel-genfw: %s\n", error.what());
        return 1;
    }
    return 0;
}
