#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testhome.h"

extern char** environ;

// The stand-in login server run as its own process on a free loopback port, with a users
// file and a request log in a temporary directory.
class StandInLoginServer {
 public:
    // extra: further switches, e.g. {"--refuse", "50"}.
    StandInLoginServer(const std::string& usersFile, std::vector<std::string> extra = {})
    {
        dir_.WriteText("users.txt", usersFile);
        std::vector<std::string> args = {CORVANE_BINARY_DIR "/bin/corvane-loginserver",
                                         "--port", "0", "--port-file", dir_.File("port"),
                                         "--log", dir_.File("requests.log")};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir_.File("users.txt"));
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // Wait until it listens: it writes its port file then.
        for (int i = 0; i < 2000 && pid_ > 0 && !dir_.Exists("port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(dir_.File("port"));
        in >> port_;
    }
    ~StandInLoginServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    StandInLoginServer(const StandInLoginServer&) = delete;
    StandInLoginServer& operator=(const StandInLoginServer&) = delete;

    bool Running() const { return pid_ > 0 && !port_.empty(); }
    const std::string& Port() const { return port_; }
    // Every request the stand-in served so far, one line each.
    std::string RequestLog() const
    {
        std::ifstream in(dir_.File("requests.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

 private:
    TestHome dir_;
    pid_t pid_ = -1;
    std::string port_;
};
