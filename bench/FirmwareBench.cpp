// Preparing the built-in image for the M32C/87 transfer: copy, decipher, check, build the
// page memory and look at every page, as the update procedure does before it connects.
//   vandrel_bench_firmware [benchmark flags]
//   vandrel_bench_firmware --write-plain FILE   writes the deciphered text, prints its base
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "EmbeddedFirmware.h"
#include "FirmwareImage.h"
#include "FirmwareLoader.h"

namespace {

// MemorySizeFor cubes this, so 256 gives a 16,777,216-byte page memory of 65,536 pages, the whole
// 24-bit address space.
constexpr int kPageSize = 256;

// Each iteration uses a fresh loader and image, so each timing covers deciphering, validation,
// page filling and the page scan together.
void BM_PrepareBuiltInImage(benchmark::State& state) {
    for (auto _ : state) {
        FirmwareLoader loader;
        char* text = loader.LoadEmbedded(EmbeddedFirmwareBody());
        FirmwareImage image(text, loader.size, kPageSize);
        // A failed load or validation ends the run with an error instead of timing a partial
        // image.
        if (text == nullptr || image.Validate() != 0) {
            state.SkipWithError("the built-in image does not load");
            break;
        }
        // ParseNextRecord returns 0 while lines remain, 1 at the end and -1 on failure, so this
        // loop stops on either of the last two.
        while (image.ParseNextRecord() == 0) {
        }
        int pages = 0;
        int address = 0;
        // GetPage returns null past the last page or above address 0xFFFF00, which ends the loop.
        // Pages no record wrote come back as the shared erased page, which PageHasData counts as
        // empty.
        for (int i = 0; const unsigned char* page = image.GetPage(i, address); ++i) {
            pages += image.PageHasData(page) ? 1 : 0;
        }
        benchmark::DoNotOptimize(pages);
        loader.FreeText(text);
    }
}
BENCHMARK(BM_PrepareBuiltInImage)->Unit(benchmark::kMillisecond);

// Times deciphering alone, with one loader reused and each text freed before the next load.
void BM_LoadBuiltInImage(benchmark::State& state) {
    FirmwareLoader loader;
    for (auto _ : state) {
        char* text = loader.LoadEmbedded(EmbeddedFirmwareBody());
        benchmark::DoNotOptimize(text);
        loader.FreeText(text);
    }
}
BENCHMARK(BM_LoadBuiltInImage)->Unit(benchmark::kMillisecond);

// Deciphers once outside the loop, so only validation and page filling are timed. ByteAt(0) keeps
// the parsed memory in use so the work is not optimised away.
void BM_ParseBuiltInImage(benchmark::State& state) {
    FirmwareLoader loader;
    char* text = loader.LoadEmbedded(EmbeddedFirmwareBody());
    for (auto _ : state) {
        FirmwareImage image(text, loader.size, kPageSize);
        benchmark::DoNotOptimize(image.Validate());
        while (image.ParseNextRecord() == 0) {
        }
        benchmark::DoNotOptimize(image.ByteAt(0));
    }
    loader.FreeText(text);
}
BENCHMARK(BM_ParseBuiltInImage)->Unit(benchmark::kMillisecond);

int WritePlain(const char* path) {
    FirmwareLoader loader;
    char* text = loader.LoadEmbedded(EmbeddedFirmwareBody());
    if (text == nullptr) {
        return 1;
    }
    FirmwareImage image(text, loader.size, kPageSize);
    // The result of Validate is not checked here. Parsing sets baseAddress from the first S2
    // record, and that is the value printed.
    image.Validate();
    while (image.ParseNextRecord() == 0) {
    }
    std::FILE* file = std::fopen(path, "wb");
    const bool written =
        file != nullptr && std::fwrite(text, 1, static_cast<std::size_t>(loader.size), file) ==
                               static_cast<std::size_t>(loader.size);
    // The close is checked on its own because buffered bytes may be written only at fclose.
    if (file != nullptr && std::fclose(file) != 0) {
        return 1;
    }
    std::printf("0x%X %u\n", static_cast<unsigned>(image.baseAddress), image.memorySize);
    loader.FreeText(text);
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The write mode is picked out before benchmark::Initialize, which would report the flag as
    // unrecognised.
    if (argc == 3 && std::strcmp(argv[1], "--write-plain") == 0) {
        return WritePlain(argv[2]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
