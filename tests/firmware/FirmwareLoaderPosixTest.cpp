// Paths that name something other than a regular file: refused before a byte is read,
// and without blocking on a FIFO that has no writer.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FirmwareLoader.h"
#include "MessageSink.h"

#include "ScratchDir.h"

namespace fs = std::filesystem;

namespace {

// Keeps every message the loader shows, so a test can compare the exact texts and count them.
class RecordingSink : public MessageSink {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

// Makes special files inside a scratch folder. It keeps the socket's descriptor so that TearDown
// can close it.
class SpecialFileTest : public ::testing::Test {
protected:
    void TearDown() override {
        // socketFd stays -1 unless Socket opened one.
        if (socketFd >= 0) {
            ::close(socketFd);
        }
    }

    // Creates a named pipe readable and writable only by its owner. If mkfifo fails, errno's text
    // is reported, but the path is still returned.
    std::string Fifo(const std::string& name) {
        const std::string path = (dir / name).string();
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        return path;
    }
    // Binds a Unix stream socket to a path in the scratch folder, so a socket node exists on disk
    // with nobody accepting on it. The path must fit sun_path with room for its terminator, and
    // strncpy copies at most one byte less than the field holds.
    std::string Socket(const std::string& name) {
        const std::string path = (dir / name).string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof address.sun_path);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        return path;
    }

    ScratchDir dir{"vandrel-special"};
    int socketFd = -1;
};

// Loads each path with both flags false. Only a regular file, reached directly or through a
// symbolic link, loads. Every other kind gives null, size 0 and one message that names the path
// and what kind of file it is; the link to a FIFO is reported as a FIFO, so links are followed.
TEST_F(SpecialFileTest, OnlyRegularFilesAreRead) {
    const std::string kText = "S0030000FC\n";
    std::ofstream(dir / "fw.mot", std::ios::binary) << kText;
    fs::create_symlink(dir / "fw.mot", dir / "link.mot");
    const std::string fifo = Fifo("fifo.mot");
    fs::create_symlink(fifo, dir / "link-to-fifo.mot");
    fs::create_directory(dir / "folder.mot");
    const struct {
        const char* name;
        std::string path;
        const char* cause;  // null: loads
    } cases[] = {
        {"regular file", (dir / "fw.mot").string(), nullptr},
        {"link to a regular file", (dir / "link.mot").string(), nullptr},
        {"FIFO without a writer", fifo, "It is a FIFO (named pipe), not a regular file"},
        {"link to a FIFO", (dir / "link-to-fifo.mot").string(),
         "It is a FIFO (named pipe), not a regular file"},
        {"socket", Socket("socket.mot"), "It is a socket, not a regular file"},
        {"character device", "/dev/null", "It is a character device, not a regular file"},
        {"folder", (dir / "folder.mot").string(), "It is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        FirmwareLoader loader(&sink);
        char* text = loader.LoadFile(c.path.c_str(), false, false);
        if (c.cause == nullptr) {
            ASSERT_NE(text, nullptr) << c.name;
            // The text is compared by loader.size bytes, not up to a terminator.
            EXPECT_EQ(std::string(text, static_cast<std::size_t>(loader.size)), kText) << c.name;
            EXPECT_TRUE(sink.messages.empty()) << c.name;
        } else {
            EXPECT_EQ(text, nullptr) << c.name;
            EXPECT_EQ(loader.size, 0) << c.name;
            EXPECT_EQ(sink.messages, std::vector<std::string>({"Failed to open file <" + c.path +
                                                               ">:\nError: " + c.cause}))
                << c.name;
        }
        // In the failing cases, FreeText receives null.
        loader.FreeText(text);
    }
}

// A FIFO that already holds data is refused too, and the refusal must not take any of its bytes.
TEST_F(SpecialFileTest, AFifoWithDataLosesNoByte) {
    const std::string fifo = Fifo("fed.mot");
    // Read and write end at once, so that neither open waits for the other.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string kText = "S0030000FC\n";
    // With O_NONBLOCK set, the whole 11-byte write has to fit in the pipe in one call.
    ASSERT_EQ(::write(fd, kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));

    RecordingSink sink;
    FirmwareLoader loader(&sink);
    EXPECT_EQ(loader.LoadFile(fifo.c_str(), false, false), nullptr);
    EXPECT_EQ(sink.messages.size(), 1u);

    char back[64];
    // Reading back returns all 11 bytes, which shows the loader consumed none of them.
    EXPECT_EQ(::read(fd, back, sizeof back), static_cast<ssize_t>(kText.size()));
    EXPECT_EQ(std::string(back, kText.size()), kText);
    ::close(fd);
}

}  // namespace
