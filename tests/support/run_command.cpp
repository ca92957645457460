#include "tests/support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace tandrel::test {

namespace {

// Starts argv[0], searched in PATH, with the file actions; 0 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 ? pid : 0;
}

// Reads `out` into result.out and `err` into result.err until both have ended, meanwhile writing
// `input` into `in` (-1: none) and closing it, so that neither side blocks on a full pipe; then
// closes them all and waits for the program's exit code.
void Collect(pid_t pid, int out, int err, int in, const std::string& input, CommandResult& result) {
    std::signal(SIGPIPE, SIG_IGN);
    if (in >= 0 && input.empty()) {
        ::close(in);
        in = -1;
    }
    std::size_t written = 0;
    bool outOpen = true, errOpen = true;
    char chunk[65536];
    while (outOpen || errOpen) {
        pollfd fds[3] = {
            {outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}, {in, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A terminal's side reads EIO once every copy of the program's side is closed.
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(in, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n <= 0 || written == input.size()) {
                ::close(in);
                in = -1;
            }
        }
    }
    if (in >= 0) ::close(in);
    ::close(out);
    ::close(err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input) {
    CommandResult result;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const pid_t pid = Spawn(argv, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid == 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    Collect(pid, out[0], err[0], in[1], input, result);
    return result;
}

CommandResult RunInTerminal(const std::vector<std::string>& argv, int columns) {
    CommandResult result;
    termios mode{};
    cfmakeraw(&mode);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int terminal = -1;
    int device = -1;
    int out[2];
    if (::openpty(&terminal, &device, nullptr, &mode, &size) != 0) return result;
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    ::fcntl(device, F_SETFD, FD_CLOEXEC);
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(terminal);
        ::close(device);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, device, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, device, 2);
    const pid_t pid = Spawn(argv, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(device);
    ::close(out[1]);
    if (pid == 0) {
        ::close(terminal);
        ::close(out[0]);
        return result;
    }
    // What the program writes on the terminal is its standard error.
    Collect(pid, out[0], terminal, -1, "", result);
    return result;
}

}  // namespace tandrel::test
