#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

// A folder of the test's own below the system's temporary folder, removed with the object.
// Its name carries the process, a counter and a random part, and it is created only when
// it did not exist: two checkouts testing at the same time, or two runs of one test, never
// share or empty each other's folder. Characters of a parameterised test's name that a
// file name cannot carry ('/' and the like) become '-'.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "vandrel") {
        namespace fs = std::filesystem;
        const std::string label = prefix + "-" + Sanitised(CurrentTestName());
        std::random_device entropy;
        std::mt19937 generator(
            entropy() ^
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() /
                (label + "-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++) + "-" +
                 std::to_string(generator() % 1000000));
            std::error_code error;
            if (fs::create_directory(candidate, error)) {
                path = candidate;
                return;
            }
        }
        throw std::runtime_error("no scratch folder could be created for " + label);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path; }
    operator const std::filesystem::path&() const { return path; }
    template <typename Name>
    std::filesystem::path operator/(const Name& name) const {
        return path / name;
    }
    std::string string() const { return path.string(); }
    // The path of `name` in the folder, as the programs under test take it.
    std::string File(const std::string& name) const { return (path / name).string(); }

private:
    static std::string CurrentTestName() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return test != nullptr ? std::string(test->test_suite_name()) + "-" + test->name()
                               : std::string("outside-a-test");
    }
    static std::string Sanitised(std::string name) {
        for (char& c : name) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!plain) {
                c = '-';
            }
        }
        return name;
    }
    static long ProcessId() {
#if defined(_WIN32)
        return static_cast<long>(_getpid());
#else
        return static_cast<long>(::getpid());
#endif
    }

    static inline std::atomic<unsigned> counter{0};
    std::filesystem::path path;
};
