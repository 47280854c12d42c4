#include "platform/process/outsideprogram.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/fibers.h"
#include "foundation/files.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Without a process descriptor (an old kernel) the runner looks for the program's end
// this often.
constexpr int kEndPollMilliseconds = 10;

int gStopWake = -1;

// A standard stream of the program: the descriptor it gets, and for a captured stream
// the runner's end of the pipe and where its text goes.
struct Stream {
    UniqueFd programEnd;
    UniqueFd readEnd;
    std::string* text = nullptr;
    bool* cut = nullptr;
};

// The spawn attributes and file actions, released whatever happens.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

ProgramResult Failure(int error, const std::string& what)
{
    ProgramResult result;
    result.startError = error != 0 ? error : EINVAL;
    result.startFailure = what + ": " + strerror(result.startError);
    return result;
}

// Keeps a descriptor clear of 0, 1 and 2, so that placing one stream can never overwrite
// another in the program (a server started with a standard stream closed gets low
// numbers back from open).
UniqueFd AboveStandardStreams(int fd)
{
    UniqueFd owned(fd);
    if (fd < 0 || fd > STDERR_FILENO) return owned;
    return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// Opens the program's end of an output stream: the file, or a pipe whose other end the
// runner reads. 0, or the system error.
int OpenOutput(const std::string& path, Stream& stream)
{
    if (!path.empty()) {
        stream.programEnd = AboveStandardStreams(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        return stream.programEnd.Valid() ? 0 : errno;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    stream.readEnd = AboveStandardStreams(ends[0]);
    stream.programEnd = AboveStandardStreams(ends[1]);
    if (!stream.readEnd.Valid() || !stream.programEnd.Valid()) return errno;
    int flags = fcntl(stream.readEnd.Get(), F_GETFL);
    if (flags < 0 || fcntl(stream.readEnd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

// Reads what the pipe holds into the stream's text, up to the limit. False once the
// stream has ended (every writer closed it, or it failed).
bool ReadAvailable(Stream& stream, size_t limit)
{
    char piece[65536];
    for (;;) {
        ssize_t n = read(stream.readEnd.Get(), piece, sizeof piece);
        if (n > 0) {
            size_t room = limit > stream.text->size() ? limit - stream.text->size() : 0;
            size_t kept = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
            stream.text->append(piece, kept);
            if (kept < static_cast<size_t>(n)) *stream.cut = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Whether the program has ended, without collecting it: until it is collected its process
// id, and so its process group's id, cannot pass to another process.
bool HasEnded(pid_t pid)
{
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid;
}

std::string Seconds(std::chrono::milliseconds time)
{
    char text[32];
    if (time.count() % 1000 == 0) {
        snprintf(text, sizeof text, "%lld", static_cast<long long>(time.count() / 1000));
    } else {
        snprintf(text, sizeof text, "%.3g", static_cast<double>(time.count()) / 1000.0);
    }
    return text;
}

// Programs started to keep running, not yet collected.
std::vector<pid_t> startedPrograms;

// Starts the program with its three standard streams; 0, or the system error. A detached
// program gets a session of its own instead of a process group.
int SpawnProgram(const OutsideProgram& program, int input, int output, int error, pid_t& pid, bool detached = false)
{
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, error, STDERR_FILENO);
    // Whatever the server opened without close-on-exec stays behind all the same.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    if (!program.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, program.workingDirectory.c_str());
    }
    // Its own process group, no blocked signals, every signal at its default action (an
    // ignored SIGPIPE of the server would otherwise pass to the program).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&setup.attributes, (detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);

    std::vector<std::string> words = program.arguments;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const bool searchPath = program.arguments[0].find('/') == std::string::npos;
    return searchPath ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)
                      : posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
}

// Reads the captured streams until they end and the program has ended, or until the
// time-out or the server's stop, when the program's group is killed; then collects the
// program. The stop is watched to the end of the wait: a helper the program left behind
// holding a stream is in its group, and goes with it.
void WatchProgram(const OutsideProgram& program, pid_t pid, Stream* const (&streams)[2], ProgramResult& result)
{
    // A request whose table row lets it wait aside does so while the program runs.
    const FiberWaitScope aside;
    UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    const bool limited = program.timeout.count() > 0;
    const Clock::time_point deadline = Clock::now() + program.timeout;
    bool ended = false;
    Stream stopWake;
    for (;;) {
        bool draining = false;
        for (Stream* stream : streams) draining = draining || stream->readEnd.Valid();
        if (ended && !draining) break;
        pollfd watched[4];
        Stream* watchedStream[4];
        nfds_t count = 0;
        if (gStopWake >= 0) {
            watched[count] = {gStopWake, POLLIN, 0};
            watchedStream[count++] = &stopWake;
        }
        if (!ended && process.Valid()) {
            watched[count] = {process.Get(), POLLIN, 0};
            watchedStream[count++] = nullptr;
        }
        for (Stream* stream : streams) {
            if (!stream->readEnd.Valid()) continue;
            watched[count] = {stream->readEnd.Get(), POLLIN, 0};
            watchedStream[count++] = stream;
        }
        int wait = -1;
        if (limited) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result.timedOut = true;
                break;
            }
            wait = left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
        }
        if (!ended && !process.Valid() && (wait < 0 || wait > kEndPollMilliseconds)) wait = kEndPollMilliseconds;
        int ready = FiberPoll(watched, count, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            result.abandoned = true;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) continue;
            if (watchedStream[i] == &stopWake) {
                result.stopped = true;
            } else if (watchedStream[i] == nullptr) {
                ended = true;
            } else if (!ReadAvailable(*watchedStream[i], program.captureLimit)) {
                watchedStream[i]->readEnd.Reset();
            }
        }
        if (result.stopped) break;
        if (!ended && !process.Valid()) ended = HasEnded(pid);
    }
    if (result.timedOut || result.stopped || result.abandoned) {
        // The program has not been collected, so its group id is still its own.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    for (Stream* stream : streams) stream->readEnd.Reset();

    int status = 0;
    pid_t collected;
    do {
        collected = waitpid(pid, &status, 0);
    } while (collected < 0 && errno == EINTR);
    if (collected != pid) return;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalNumber = WTERMSIG(status);
    }
}

// Opens the program's standard streams and starts it: true with its pid, or false with
// the failure in result. Each stream is opened here, so that a missing file is told
// apart from a missing program.
bool OpenStreamsAndSpawn(const OutsideProgram& program, bool detached, Stream& output, Stream& error, pid_t& pid,
                         ProgramResult& result)
{
    if (program.arguments.empty() || program.arguments[0].empty()) {
        result = Failure(EINVAL, "no program to start");
        return false;
    }
    const std::string inputPath = program.inputFile.empty() ? "/dev/null" : program.inputFile;
    UniqueFd input = AboveStandardStreams(open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.Valid()) {
        result = Failure(errno, "cannot open standard input " + inputPath);
        return false;
    }
    if (int failed = OpenOutput(program.outputFile, output); failed != 0) {
        result = Failure(failed, program.outputFile.empty() ? std::string("cannot make a pipe for standard output")
                                                            : "cannot open standard output " + program.outputFile);
        return false;
    }
    const bool errorToOutput = !program.errorFile.empty() && program.errorFile == program.outputFile;
    if (!errorToOutput) {
        if (int failed = OpenOutput(program.errorFile, error); failed != 0) {
            result = Failure(failed, program.errorFile.empty() ? std::string("cannot make a pipe for standard error")
                                                               : "cannot open standard error " + program.errorFile);
            return false;
        }
    }
    if (!program.workingDirectory.empty()) {
        const std::string what = "cannot enter the working directory " + program.workingDirectory;
        struct stat info;
        const int failed = stat(program.workingDirectory.c_str(), &info) != 0 ? errno
                           : !S_ISDIR(info.st_mode)                          ? ENOTDIR
                                                                             : 0;
        if (failed != 0) {
            result = Failure(failed, what);
            return false;
        }
    }
    const int errorEnd = errorToOutput ? output.programEnd.Get() : error.programEnd.Get();
    if (int failed = SpawnProgram(program, input.Get(), output.programEnd.Get(), errorEnd, pid, detached); failed != 0) {
        result = Failure(failed, "cannot start " + program.arguments[0]);
        return false;
    }
    // Only the program holds the writing ends now, so the pipes end when it (and whatever
    // inherited them) is gone.
    output.programEnd.Reset();
    error.programEnd.Reset();
    return true;
}

}  // namespace

ProgramResult RunOutsideProgram(const OutsideProgram& program)
{
    ProgramResult result;
    Stream output, error;
    output.text = &result.output;
    output.cut = &result.outputCut;
    error.text = &result.errorOutput;
    error.cut = &result.errorOutputCut;
    pid_t pid = -1;
    if (!OpenStreamsAndSpawn(program, false, output, error, pid, result)) return result;
    WatchProgram(program, pid, {&output, &error}, result);
    return result;
}

ProgramResult StartOutsideProgram(const OutsideProgram& program, pid_t* pid)
{
    ReapStartedPrograms();
    // Nothing is captured from a program that is never waited for.
    OutsideProgram detached = program;
    if (detached.outputFile.empty()) detached.outputFile = "/dev/null";
    if (detached.errorFile.empty()) detached.errorFile = "/dev/null";
    ProgramResult result;
    Stream output, error;
    pid_t started = -1;
    if (!OpenStreamsAndSpawn(detached, true, output, error, started, result)) return result;
    startedPrograms.push_back(started);
    if (pid) *pid = started;
    return result;
}

void SetOutsideProgramStopWake(int fd) { gStopWake = fd; }

int ReapStartedPrograms()
{
    int collected = 0;
    for (auto it = startedPrograms.begin(); it != startedPrograms.end();) {
        int status = 0;
        pid_t ended;
        do {
            ended = waitpid(*it, &status, WNOHANG);
        } while (ended < 0 && errno == EINTR);
        // Ended and collected now, or no longer this process's to collect.
        if (ended == *it || (ended < 0 && errno == ECHILD)) {
            it = startedPrograms.erase(it);
            if (ended > 0) ++collected;
        } else {
            ++it;
        }
    }
    return collected;
}

std::string DescribeProgramResult(const ProgramResult& result, const OutsideProgram& program)
{
    if (result.startError != 0) return result.startFailure;
    const std::string name = program.arguments.empty() ? std::string("the program") : program.arguments[0];
    if (result.timedOut) {
        return name + " was killed: it ran longer than its time-out of " + Seconds(program.timeout) + " s";
    }
    if (result.stopped) return name + " was killed as the server stopped";
    if (result.abandoned) return name + " was abandoned: the request it ran for may not go on";
    if (result.exited) return name + " ended with exit code " + std::to_string(result.exitCode);
    if (result.signalNumber != 0) {
        return name + " was ended by signal " + std::to_string(result.signalNumber) + " (" +
               strsignal(result.signalNumber) + ")";
    }
    return name + " ended, but its exit status was lost";
}
