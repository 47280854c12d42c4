#include "secrets.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal as it was before echo was turned off, for a signal that ends the client
// while it waits for the secret.
termios savedTerminal;
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void RestoreTerminalAndEnd(int signalNumber)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// One line typed on the terminal without echo (the newline is still shown).
bool ReadWithoutEcho(const std::string& prompt, std::string& line)
{
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return static_cast<bool>(std::getline(std::cin, line));
    struct sigaction restore = {}, previous[std::size(kEndingSignals)];
    restore.sa_handler = RestoreTerminalAndEnd;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &restore, &previous[i]);
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows: turning it off flushes what is typed ahead,
    // and a password typed as soon as the prompt appears must not be lost to that.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previous[i], nullptr);
    if (!read) std::fprintf(stderr, "\n");
    return read;
}

}  // namespace

namespace {

// The secret typed or read from standard input; how tells where else it may be given.
bool AskSecret(const std::string& prompt, const char* what, const char* how, std::string& secret)
{
    const bool terminal = isatty(STDIN_FILENO) == 1;
    const bool read = terminal ? ReadWithoutEcho(prompt, secret) : static_cast<bool>(std::getline(std::cin, secret));
    if (!read) {
        std::fprintf(stderr, "corvane-client: no %s given: %s (%s)\n", what,
                     terminal ? "none was typed" : "standard input ended before it", how);
        return false;
    }
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return true;
}

}  // namespace

bool GetSecret(const std::vector<std::string>& arguments, size_t index, const std::string& prompt,
               const char* what, std::string& secret)
{
    if (arguments.size() > index) {
        secret = arguments[index];
        return true;
    }
    return AskSecret(prompt, what, "give it as an argument, or on standard input", secret);
}

bool AskForSecret(const std::string& prompt, const char* what, std::string& secret)
{
    return AskSecret(prompt, what, "type it, or give it as the first line of standard input", secret);
}
