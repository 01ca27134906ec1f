#pragma once

// vandrel-flash as a real process: with its output in a pipe, or with a pseudo-terminal as
// its controlling terminal, so that a test can send it the signals a user's terminal sends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Waits until `done` holds; false after ten seconds.
inline bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// vandrel-flash as a child process with its output in a pipe.
class FlashProcess {
public:
    FlashProcess(std::vector<std::string> arguments, const std::vector<std::string>& environment) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        arguments.insert(arguments.begin(), VANDREL_FLASH_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> variables(environment);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            variables.emplace_back(*variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        if (posix_spawn(&pid, VANDREL_FLASH_PROGRAM, &actions, nullptr, argv.data(), envp.data()) !=
            0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        output = pipeEnds[0];
    }
    ~FlashProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0) {
            close(output);
        }
    }
    FlashProcess(const FlashProcess&) = delete;
    FlashProcess& operator=(const FlashProcess&) = delete;

    void Signal(int number) { kill(pid, number); }
    // Reads `count` lines, then closes the reading end, as `| head -n COUNT` does.
    void CloseOutputAfterLines(int count) {
        char byte = 0;
        while (count > 0 && read(output, &byte, 1) == 1) {
            count -= byte == '\n' ? 1 : 0;
        }
        close(output);
        output = -1;
    }
    // Reads what the program prints until `text` has come; false when the output ends or
    // ten seconds pass first. What was read here is part of Finish's text.
    bool WaitForOutput(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (printed.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{output, POLLIN, 0};
            if (output < 0 || left.count() <= 0 ||
                poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            printed.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    // Reads all output and waits for the exit; the exit status, or -1 after a signal.
    int Finish(std::string& text) {
        text += printed;
        printed.clear();
        char buffer[4096];
        for (ssize_t got; output >= 0 && (got = read(output, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
    int output = -1;
    std::string printed;
};

// vandrel-flash with a pseudo-terminal as its controlling terminal and its output.
class TerminalProcess {
public:
    explicit TerminalProcess(std::vector<std::string> arguments) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            return;
        }
        const std::string slave = ptsname(master);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A session leader that opens a terminal makes it its controlling terminal.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
        arguments.insert(arguments.begin(), VANDREL_FLASH_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, VANDREL_FLASH_PROGRAM, &actions, &attributes, argv.data(), environ) !=
            0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~TerminalProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        HangUp();
    }
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    bool Started() const { return pid > 0; }
    // Reads what the program prints (so that it never blocks on a full terminal) until
    // `done` holds; false after ten seconds.
    bool ReadUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{master, POLLIN, 0};
            if (master >= 0 && poll(&readable, 1, 5) == 1 && (readable.revents & POLLIN) != 0) {
                char buffer[1024];
                const ssize_t got = read(master, buffer, sizeof buffer);
                if (got > 0) {
                    printed.append(buffer, static_cast<std::size_t>(got));
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return done();
    }
    // Closes the terminal: the program gets SIGHUP and its writes fail from then on.
    void HangUp() {
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }
    // The exit status, or -1 when a signal ended the program.
    int Finish() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string printed;

private:
    int master = -1;
    pid_t pid = -1;
};
