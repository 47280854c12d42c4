/*
 * Turns SIGINT and SIGTERM into calls of a replaceable handler on a detached thread. The signal
 * handler only writes the signal number as one byte into a pipe. ControlThread blocks reading that
 * pipe and calls whichever handler WatchStopSignals stored last, so the handler runs as ordinary
 * thread code.
 */
#include "platform/service/controlsignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Atomic because WatchStopSignals may replace it while the control thread loads it.
std::atomic<ControlSignalHandler> currentHandler{nullptr};
int signalPipe[2] = {-1, -1};

void OnStopSignal(int signalNumber)
{
    // write may change errno in the middle of code the signal interrupted, so it is restored.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing can be done about a full pipe here; the earlier bytes still stop the server.
    ssize_t ignored = write(signalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void ControlThread()
{
    for (;;) {
        unsigned char byte;
        ssize_t n = read(signalPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error ends the thread for good.
        if (n <= 0) return;
        ControlSignalHandler handler = currentHandler.load();
        if (handler != nullptr) handler(byte);
    }
}

int StartControlThread()
{
    // The pipe exists before sigaction, so the handler never writes to an unset descriptor.
    if (pipe2(signalPipe, O_CLOEXEC) != 0) return -1;
    // The handler must never wait: a write to a full pipe fails instead of blocking.
    int flags = fcntl(signalPipe[1], F_GETFL);
    if (flags < 0 || fcntl(signalPipe[1], F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets slow calls interrupted in other threads resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) {
        return -1;
    }
    std::thread(ControlThread).detach();
    return 0;
}

}  // namespace

int WatchStopSignals(ControlSignalHandler handler)
{
    static std::once_flag started;
    static int startResult = 0;
    static int startErrno = 0;
    // Stored before the thread starts, so the first signal already finds a handler.
    currentHandler.store(handler);
    std::call_once(started, [] {
        startResult = StartControlThread();
        // A failed start is not retried: every later call returns the first call's -1 and errno.
        startErrno = errno;
    });
    errno = startErrno;
    return startResult;
}
