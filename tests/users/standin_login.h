#pragma once
#include <fcntl.h>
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, dir_.File("stdout").c_str(),
                                         O_WRONLY | O_CREAT, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);

        // Wait until it listens: it writes its port file then. Give up if it ends first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && port_.empty() && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(dir_.File("port"));
            if (in >> port_)
                break;
            port_.clear();
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = -1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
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
    // The users file it serves; it reads the file again when it changes.
    std::string UsersFile() const { return dir_.File("users.txt"); }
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
