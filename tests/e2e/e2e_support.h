// Helpers for tests that run the real binary in a fresh temporary directory.
#pragma once

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Whether the program receives its arguments as a list (POSIX) rather than
// as one command line (Windows).
#ifdef _WIN32
constexpr bool ARGUMENT_LISTS = false;
#else
constexpr bool ARGUMENT_LISTS = true;
#endif

struct RunResult {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

// The lines of text, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

#ifdef _WIN32
// An argument as the tool's own joining writes it into a command line: between
// double quotes when it is empty or holds a blank, else as it stands.
inline std::string argument_quoted(const std::string& argument)
{
    if (argument.empty() || argument.find(' ') != std::string::npos)
        return "\"" + argument + "\"";
    return argument;
}

// The program as Windows names it. Under wine the build hands over a Unix
// path, and wine's drive Z: is the Unix root.
inline std::string program_native(const std::string& program)
{
    std::string native = program;
    if (!native.empty() && native[0] == '/')
        native = std::string("Z:").append(program);
    return native_path(native);
}

// The command line a run of program with args is given, as the run log quotes it.
inline std::string program_line(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = "\"";
    line += program_native(program);
    line += '"';
    for (const auto& a : args) {
        line += ' ';
        line += argument_quoted(a);
    }
    return line;
}

// Runs program with args in the working directory: one command line, program
// name first, standard input empty, standard output and error read to the end.
inline RunResult run_program_line(const std::string& native, const std::string& line);

inline RunResult run_program(const std::string& program, const std::vector<std::string>& args)
{
    return run_program_line(program_native(program), program_line(program, args));
}

// A run of a program started in the background, standard input empty, its
// standard output and error on pipes that the test reads when it chooses: a
// run whose standard error nobody reads is held at a message once the pipe is
// full.
struct Started {
    HANDLE process = nullptr;  // null when it could not be started
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    std::string err_text;  // standard error read so far
};

// Starts the program native (a Windows path) with the whole command line line.
inline Started program_start_line(const std::string& native, const std::string& line)
{
    Started started;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0))
        return started;
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
        CloseHandle(out_read);
        CloseHandle(out_write);
        return started;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    // Wide, so arguments reach the program whatever characters they hold.
    std::wstring wide_line = wide_of(line);
    PROCESS_INFORMATION process = {};
    BOOL done = CreateProcessW(wide_of(native).c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (nothing != INVALID_HANDLE_VALUE)
        CloseHandle(nothing);
    if (!done) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        return started;
    }
    CloseHandle(process.hThread);
    started.process = process.hProcess;
    started.out = out_read;
    started.err = err_read;
    return started;
}

inline Started program_start(const std::string& program, const std::vector<std::string>& args)
{
    return program_start_line(program_native(program), program_line(program, args));
}

// Reads what the run writes to standard error next into err_text, waiting
// for it; false once the run has closed it.
inline bool err_more(Started* started)
{
    char chunk[4096];
    DWORD got = 0;
    if (!ReadFile(started->err, chunk, sizeof chunk, &got, nullptr) || got == 0)
        return false;
    started->err_text.append(chunk, got);
    return true;
}

// Ends the run at once, as a crash or a kill does: nothing of its own runs
// after. Its status reads as that of a POSIX run killed by SIGKILL.
inline bool started_kill(Started* started)
{
    return TerminateProcess(started->process, 128 + 9) != 0;
}

// Reads what is left of the run's output, both streams at once, and waits for
// its end.
inline RunResult started_finish(Started* started)
{
    RunResult result;
    auto drain = [](HANDLE pipe, std::string* sink) {
        char chunk[65536];
        DWORD got = 0;
        while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
            sink->append(chunk, got);
    };
    std::string err_rest;
    std::thread err_reader(drain, started->err, &err_rest);
    drain(started->out, &result.out);
    err_reader.join();
    result.err = started->err_text + err_rest;
    CloseHandle(started->out);
    CloseHandle(started->err);
    if (started->process == nullptr)
        return result;
    WaitForSingleObject(started->process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(started->process, &code);
    CloseHandle(started->process);
    // The low byte, as POSIX reports an exit status: exit(-1) reads 255 on both.
    result.status = static_cast<int>(code & 0xff);
    return result;
}

// Runs the program native (a Windows path) with the whole command line line.
inline RunResult run_program_line(const std::string& native, const std::string& line)
{
    Started started = program_start_line(native, line);
    if (started.process == nullptr)
        return RunResult{};
    return started_finish(&started);
}
#else
extern char** environ;

// The command line a run of program with args is given, as the run log quotes
// it: the arguments joined, each holding a blank or empty between double quotes.
inline std::string program_line(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = program;
    for (const std::string& arg : args)
        line += " " + (arg.find(' ') != std::string::npos || arg.empty() ? "\"" + arg + "\"" : arg);
    return line;
}

// A run of program started with args (argv[0] is program itself) in the
// working directory, standard input empty, standard output and error on pipes.
struct Spawned {
    pid_t pid = -1;  // -1 when it could not be started
    int out = -1;
    int err = -1;
};

inline Spawned program_spawn(const std::string& program, const std::vector<std::string>& args)
{
    Spawned spawned;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return spawned;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return spawned;
    }
    spawned.pid = pid;
    spawned.out = out_pipe[0];
    spawned.err = err_pipe[0];
    return spawned;
}

// Runs program with args (argv[0] is program itself) in the working directory.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args)
{
    RunResult result;
    Spawned spawned = program_spawn(program, args);
    if (spawned.pid < 0)
        return result;
    pid_t pid = spawned.pid;
    pollfd fds[2] = {{spawned.out, POLLIN, 0}, {spawned.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 128 + WTERMSIG(wstatus);
    return result;
}

// A run of a program started in the background, as above on Windows.
struct Started {
    pid_t pid = -1;  // -1 when it could not be started
    int out = -1;
    int err = -1;
    std::string err_text;  // standard error read so far
};

inline Started program_start(const std::string& program, const std::vector<std::string>& args)
{
    Spawned spawned = program_spawn(program, args);
    Started started;
    started.pid = spawned.pid;
    started.out = spawned.out;
    started.err = spawned.err;
    return started;
}

// Reads what the run writes to standard error next into err_text, waiting
// for it; false once the run has closed it.
inline bool err_more(Started* started)
{
    char chunk[4096];
    for (;;) {
        ssize_t got = read(started->err, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        started->err_text.append(chunk, static_cast<size_t>(got));
        return true;
    }
}

// Ends the run at once, as a crash or a kill does: nothing of its own runs after.
inline bool started_kill(Started* started)
{
    return kill(started->pid, SIGKILL) == 0;
}

inline std::string fd_read_rest(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno != EINTR)
            break;
        if (got > 0)
            text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

// Reads what is left of the run's output and waits for its end. Standard
// error first: a run may be held writing it, never standard output.
inline RunResult started_finish(Started* started)
{
    RunResult result;
    result.err = started->err_text + fd_read_rest(started->err);
    result.out = fd_read_rest(started->out);
    close(started->out);
    close(started->err);
    int wstatus = 0;
    while (waitpid(started->pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}
#endif

inline RunResult run_tarnsift(const std::vector<std::string>& args)
{
    return run_program(TARNSIFT_BINARY, args);
}

inline Started start_tarnsift(const std::vector<std::string>& args)
{
    return program_start(TARNSIFT_BINARY, args);
}

// Reads the run's standard error until it holds text; false when it ends first.
inline bool err_until(Started* started, const std::string& text)
{
    while (started->err_text.find(text) == std::string::npos) {
        if (!err_more(started))
            return false;
    }
    return true;
}

// Makes a fresh temporary directory, enters it, and removes it afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        previous_dir_ = previous;
        dir_ = temp_dir_make("tarnsift-test");
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }

    void TearDown() override
    {
        if (chdir(previous_dir_.c_str()) != 0)
            return;
        if (!dir_.empty())
            tree_remove(dir_);
    }

    static void remove_tree(const std::string& path) { tree_remove(path); }
    static void write_file(const std::string& path, const std::string& content) { file_write(path, content); }
    static std::string read_file(const std::string& path) { return file_read(path); }
    static std::vector<std::string> names_in(const std::string& directory) { return directory_names(directory); }
    static mode_t mode_of(const std::string& path) { return file_mode(path); }

    static void make_dir(const std::string& path)
    {
        parents_make(path);
        dir_make(path);
    }

    static bool exists(const std::string& path)
    {
#ifdef _WIN32
        return entry_exists(path);  // no links are made there
#else
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
#endif
    }

    const std::string& dir() const { return dir_; }

private:
    std::string previous_dir_;
    std::string dir_;
};
