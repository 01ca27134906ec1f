/*
 * Checks how FirmwareLoader turns a file or a built-in enciphered body into text. LoadFile returns
 * a buffer and sets loader.size; it deciphers when its second flag is set, and when its third flag
 * is also set it writes a plain copy beside the source. Each fixture test writes its input into
 * the scratch folder's lower subfolder, keeps the returned buffer in text, and leaves TearDown to
 * pass that buffer to FreeText. A failure is checked as a null result, size 0 and a single sink
 * message of the form "Failed to <step> file <path>:\nError: <cause>".
 */
#include "FirmwareLoader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FirmwareEncipher.h"
#include "MessageSink.h"
#include "ScratchDir.h"

namespace fs = std::filesystem;

namespace {

// Three S-record lines with CR LF endings: a header, one data record and an end record. Every test
// that deciphers expects exactly this text back.
const std::string kPlain = "S0030000FC\r\nS2050F801011CC\r\nS804000000FB\r\n";

class RecordingSink : public MessageSink {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

// Enciphers the text through the tool library and reports a failure with the library's message.
// The test still goes on with whatever text then holds.
std::string Enciphered(std::string text) {
    std::string error;
    EXPECT_TRUE(firmware_tools::EncipherText(text, error)) << error;
    return text;
}

class FirmwareLoaderTest : public ::testing::Test {
protected:
    // Every file goes into lower, so FilesInLower can list exactly what a load left behind,
    // temporary files included.
    void SetUp() override { fs::create_directories(dir / "lower"); }
    // FreeText is also reached with a null text after a failed load.
    void TearDown() override { loader.FreeText(text); }

    std::string Write(const std::string& name, const std::string& content) {
        const fs::path path = dir / "lower" / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Compares by loader.size bytes, so the buffer need not end in a terminator.
    std::string Loaded() const { return {text, static_cast<std::size_t>(loader.size)}; }
    // The names are sorted, so the expected lists do not depend on the order the directory returns
    // them in.
    std::vector<std::string> FilesInLower() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "lower")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir dir{"vandrel-loader"};
    RecordingSink sink;
    FirmwareLoader loader{&sink};
    char* text = nullptr;
};

TEST_F(FirmwareLoaderTest, PlainFileIsReturnedAsStored) {
    const std::string path = Write("update.mot", kPlain);
    text = loader.LoadFile(path.c_str(), false, false);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Loaded(), kPlain);
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(FirmwareLoaderTest, EncipheredFileIsDeciphered) {
    // A mixed-case .Moc name deciphers as well. With the third flag false, FilesInLower must show
    // only the source.
    const std::string path = Write("UPDATE.Moc", Enciphered(kPlain));
    text = loader.LoadFile(path.c_str(), true, false);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Loaded(), kPlain);
    EXPECT_EQ(FilesInLower(), std::vector<std::string>({"UPDATE.Moc"}));
}

TEST_F(FirmwareLoaderTest, EmptyFileLoadsAsEmptyText) {
    const std::string path = Write("empty.moc", "");
    // An empty file deciphers to an empty buffer that is not null, and no message is shown.
    text = loader.LoadFile(path.c_str(), true, false);
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(loader.size, 0);
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(FirmwareLoaderTest, MissingFileShowsTheCause) {
    const std::string path = (dir / "lower" / "missing.mot").string();
    // Size is set to 7 beforehand to show that a failed open resets it to 0.
    loader.size = 7;
    text = loader.LoadFile(path.c_str(), false, false);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(loader.size, 0);
    EXPECT_EQ(sink.messages, std::vector<std::string>({"Failed to open file <" + path +
                                                       ">:\nError: No such file or directory"}));
}

TEST_F(FirmwareLoaderTest, FolderIsNotRead) {
    // The lower folder itself is passed as the path.
    const std::string path = (dir / "lower").string();
    text = loader.LoadFile(path.c_str(), false, false);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(sink.messages, std::vector<std::string>({"Failed to open file <" + path +
                                                       ">:\nError: It is a folder, not a "
                                                       "regular file"}));
}

// Paths are UTF-8 inside the program; on Windows they open through the wide-character
// calls, so a name outside the ANSI code page opens as well.
TEST_F(FirmwareLoaderTest, NonAsciiPathsOpenAndGetTheirPlainCopy) {
    // The folder name mixes Latin, Polish and CJK characters, and the file name has accented
    // letters, so the path needs multi-byte UTF-8.
    const fs::path folder =
        dir / "lower" / fs::path(u8"J\u00fcrgen \u0141\u00f3d\u017a \u65e5\u672c");
    fs::create_directories(folder);
    const fs::path file = folder / fs::path(u8"fw-\u00e9t\u00e9.moc");
    std::ofstream(file, std::ios::binary) << Enciphered(kPlain);
    const std::u8string utf8 = file.u8string();
    // Copies the char8_t bytes one for one into the std::string form that LoadFile takes.
    const std::string path(utf8.begin(), utf8.end());

    text = loader.LoadFile(path.c_str(), true, true);
    // On failure, the first sink message is printed to show why.
    ASSERT_NE(text, nullptr) << (sink.messages.empty() ? "" : sink.messages[0]);
    EXPECT_EQ(Loaded(), kPlain);
    EXPECT_TRUE(sink.messages.empty());
    // Only ASCII letters change case in the copy's name.
    EXPECT_EQ(Read(folder / fs::path(u8"FW-\u00e9T\u00e9.MOT")), kPlain);
}

// A name in a legacy code page ("J\xFCrgen" in Windows-1252) is no UTF-8 text: the load
// fails with a message, whatever the platform makes of the bytes.
TEST_F(FirmwareLoaderTest, NameThatIsNotUtf8FailsWithAMessage) {
    const std::string path = (dir / "lower").string() + "/J\xFCrgen.mot";
    text = loader.LoadFile(path.c_str(), false, false);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(sink.messages.size(), 1u);
    // An rfind at position 0 that returns 0 means the message starts with this prefix. The cause
    // after the prefix is left to the platform.
    EXPECT_EQ(sink.messages[0].rfind("Failed to open file <" + path + ">:\nError: ", 0), 0u)
        << sink.messages[0];
}

// An empty file is resized to 2^31 bytes, which needs no real data where the file system supports
// sparse files; elsewhere the test is skipped. The failure must come from reading, not opening.
TEST_F(FirmwareLoaderTest, FileOf2GiBIsRejected) {
    const std::string path = Write("huge.mot", "");
    std::error_code error;
    // 1 << 31 is 2147483648, the smallest size the message calls "2 GiB or more".
    fs::resize_file(path, std::uintmax_t{1} << 31, error);
    if (error) {
        GTEST_SKIP() << "no sparse file: " << error.message();
    }
    text = loader.LoadFile(path.c_str(), false, false);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(loader.size, 0);
    EXPECT_EQ(sink.messages,
              std::vector<std::string>({"Failed to read file <" + path +
                                        ">:\nError: the file is too large (2 GiB or more)"}));
}

TEST_F(FirmwareLoaderTest, ByteTheCipherCannotReadEndsTheLoad) {
    // The trailing space is a byte the cipher has no column for. Deciphering fails with the
    // cipher's own message, and no plain copy appears even though one was asked for.
    const std::string path = Write("bad.moc", Enciphered(kPlain) + " ");
    text = loader.LoadFile(path.c_str(), true, true);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(loader.size, 0);
    EXPECT_EQ(sink.messages,
              std::vector<std::string>({"Failed to decipher file <" + path +
                                        ">:\nError: veg\xC3\xA8nere:codeDecode: could not "
                                        "find column"}));
    EXPECT_EQ(FilesInLower(), std::vector<std::string>({"bad.moc"}));
}

TEST_F(FirmwareLoaderTest, PlainCopyUpperCasesTheFileNameOnlyAndReplacesEveryMoc) {
    // The name x.moc.moc must give the copy X.MOT.MOT: the file name is upper-cased and each moc
    // becomes MOT.
    const std::string path = Write("x.moc.moc", Enciphered(kPlain));
    // An existing longer copy must be overwritten completely, so Read has to equal kPlain exactly,
    // with no old tail left.
    Write("X.MOT.MOT", "an older, longer copy that must be replaced entirely");
    text = loader.LoadFile(path.c_str(), true, true);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Loaded(), kPlain);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(Read(dir / "lower" / "X.MOT.MOT"), kPlain);
    EXPECT_EQ(FilesInLower(), std::vector<std::string>({"X.MOT.MOT", "x.moc.moc"}));
}

TEST_F(FirmwareLoaderTest, NoPlainCopyUnlessDecipheredAndAsked) {
    const std::string plainPath = Write("update.mot", kPlain);
    // The copy flag alone makes no copy, because nothing was deciphered.
    text = loader.LoadFile(plainPath.c_str(), false, true);
    ASSERT_NE(text, nullptr);
    // FreeText returns null, and storing that keeps TearDown from freeing the same buffer a second
    // time.
    text = loader.FreeText(text);
    const std::string encipheredPath = Write("update.moc", Enciphered(kPlain));
    text = loader.LoadFile(encipheredPath.c_str(), true, false);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(FilesInLower(), std::vector<std::string>({"update.moc", "update.mot"}));
}

TEST_F(FirmwareLoaderTest, FailedPlainCopyIsShownAndLeavesNoTemporaryFile) {
    const std::string path = Write("y.moc", Enciphered(kPlain));
    // A folder standing where the copy should go makes the write fail. The load still returns the
    // deciphered text and shows exactly one message.
    fs::create_directory(dir / "lower" / "Y.MOT");
    text = loader.LoadFile(path.c_str(), true, true);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Loaded(), kPlain);
    ASSERT_EQ(sink.messages.size(), 1u);
    // Windows upper-cases the copy's whole path, elsewhere only its file name.
    std::string copyPath = (dir / "lower" / "Y.MOT").string();
#ifdef _WIN32
    // Each byte is cast to unsigned char before toupper, which keeps high bytes from being passed
    // as negative values.
    for (char& c : copyPath) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
#endif
    EXPECT_EQ(sink.messages[0].rfind("Failed to write file <" + copyPath + ">:\nError: ", 0), 0u)
        << sink.messages[0];
    // The blocking folder is left as it was, and FilesInLower shows that no temporary file
    // remains.
    EXPECT_TRUE(fs::is_directory(dir / "lower" / "Y.MOT"));
    EXPECT_EQ(FilesInLower(), std::vector<std::string>({"Y.MOT", "y.moc"}));
}

// Each LoadEmbedded call deciphers its own copy of the body. The two results are distinct buffers,
// and the body string itself is never changed.
TEST_F(FirmwareLoaderTest, EmbeddedBodyIsCopiedAndDeciphered) {
    std::string body = Enciphered(kPlain);
    const std::string original = body;
    char* first = loader.LoadEmbedded(body.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first, static_cast<std::size_t>(loader.size)), kPlain);
    text = loader.LoadEmbedded(body.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text, first);
    // Changing the first buffer must leave the second one intact.
    first[0] = 'X';
    EXPECT_EQ(Loaded(), kPlain);
    EXPECT_EQ(body, original);
    // The first buffer is freed here; the second is still in text, so TearDown frees it.
    EXPECT_EQ(loader.FreeText(first), nullptr);
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(FirmwareLoaderTest, EmbeddedBodyFailures) {
    // An empty body gives an empty buffer that is not null, like an empty file does.
    text = loader.LoadEmbedded("");
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(loader.size, 0);
    text = loader.FreeText(text);

    // A trailing tab makes deciphering fail. The message names the built-in firmware instead of a
    // path.
    const std::string body = Enciphered(kPlain) + "\t";
    text = loader.LoadEmbedded(body.c_str());
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(sink.messages,
              std::vector<std::string>({"Failed to decipher the built-in firmware:\nError: "
                                        "veg\xC3\xA8nere:codeDecode: could not find column"}));
}

// With no sink, the same message goes to standard error with a newline added. FreeText of null
// returns null.
TEST(FirmwareLoaderNullSinkTest, MessagesGoToStandardError) {
    FirmwareLoader loader;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loader.LoadFile("/nonexistent/vandrel/fw.mot", false, false), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to open file </nonexistent/vandrel/fw.mot>:\nError: No such file or "
              "directory\n");
    EXPECT_EQ(loader.FreeText(nullptr), nullptr);
}

}  // namespace
