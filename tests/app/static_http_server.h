#pragma once
// A plain HTTP server on a free loopback port serving the files of a folder (Python's standard
// library server, run by the Python the build found), stopped when the object goes; and a loopback
// port that refuses every connection. Given a log file, the server appends "GET /path" for each
// request it answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tandrel::test {

class StaticHttpServer {
public:
    explicit StaticHttpServer(const std::filesystem::path& folder,
                              const std::filesystem::path& requestLog = {}) {
        int input[2];
        int output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("pipe");
        static const char* script =
            "import functools, http.server, sys, threading\n"
            "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
            "    def log_message(self, *args):\n"
            "        pass\n"
            "    def log_request(self, *args):\n"
            "        if sys.argv[2]:\n"
            "            with open(sys.argv[2], 'a') as log:\n"
            "                log.write(self.command + ' ' + self.path + '\\n')\n"
            "handler = functools.partial(Quiet, directory=sys.argv[1])\n"
            "class Server(http.server.ThreadingHTTPServer):\n"
            "    def handle_error(self, request, address):\n"
            "        pass\n"
            "server = Server(('127.0.0.1', 0), handler)\n"
            "print(server.server_address[1], flush=True)\n"
            "threading.Thread(target=server.serve_forever, daemon=True).start()\n"
            "sys.stdin.read()\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::close(input[1]);
            ::close(output[0]);
            ::execl(TANDREL_PYTHON, "python3", "-c", script, folder.c_str(), requestLog.c_str(),
                    nullptr);
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        stdin_ = input[1];
        FILE* from = ::fdopen(output[0], "r");
        int port = 0;
        if (!from || std::fscanf(from, "%d", &port) != 1) {
            if (from) std::fclose(from);
            Stop();
            throw std::runtime_error("the HTTP server did not start");
        }
        std::fclose(from);
        url_ = "http://127.0.0.1:" + std::to_string(port);
    }
    ~StaticHttpServer() { Stop(); }
    StaticHttpServer(const StaticHttpServer&) = delete;
    StaticHttpServer& operator=(const StaticHttpServer&) = delete;

    const std::string& Url() const { return url_; }

private:
    // End of input ends the server; the wait is for our own child only.
    void Stop() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string url_;
};

// A loopback port that is bound but never listens: every connection to it is refused.
class RefusedPort {
public:
    RefusedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback port");
        }
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~RefusedPort() { ::close(fd_); }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    const std::string& Url() const { return url_; }

private:
    int fd_ = -1;
    std::string url_;
};

}  // namespace tandrel::test
