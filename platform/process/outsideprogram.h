// The one runner for outside programs (the forms tool, the page viewer, the fax and mail
// tools, uncompress, the audit digester). Subsystems never fork or exec themselves: they
// describe the run here and get its outcome back.
//
// A program is started from an argument vector, never through a shell, so text from a
// client reaches it only as one whole argument. The program gets exactly three open
// descriptors: standard input (a file, or /dev/null), standard output and standard error
// (files, or pipes whose text comes back in the result); every other descriptor of the
// server stays behind, and every signal starts at its default action. The program leads
// a process group of its own: when the time-out passes, that group (the program and
// whatever it started that stayed in it) is killed and the result says so.
//
// The server must not ignore SIGCHLD, or the program's exit status is lost.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct OutsideProgram {
    // arguments[0] is the program: a path, or a bare name looked up in PATH.
    std::vector<std::string> arguments;
    // The program's working directory; "" keeps the server's.
    std::string workingDirectory;
    // Standard input read from this file; "" gives /dev/null.
    std::string inputFile;
    // Standard output and error written to these files (created or emptied, mode 0600);
    // "" captures the stream into the result. One file named for both gets both streams
    // in the order they were written.
    std::string outputFile;
    std::string errorFile;
    // How long the program may run (the TOOLTIMEOUT setting); zero or less: no limit.
    std::chrono::milliseconds timeout = std::chrono::seconds(300);
    // Bytes kept of each captured stream; the rest is read and dropped, so a program that
    // writes without end never blocks on a full pipe.
    size_t captureLimit = 1024 * 1024;
};

struct ProgramResult {
    // Non-zero when the program could not be started (nothing ran): the system error,
    // and a line that says which step failed.
    int startError = 0;
    std::string startFailure;
    // The program outran its time-out and was killed with its process group.
    bool timedOut = false;
    // The server stopped while the program ran: it was killed with its process group.
    bool stopped = false;
    // The wait for the program failed: the request it ran for may not go on (its caller's
    // session ended while it waited). It was killed with its process group when it still
    // ran, and whatever it made is not the request's to use, even when it ended well.
    bool abandoned = false;
    // How it ended: by exit (exitCode) or by a signal (signalNumber).
    bool exited = false;
    int exitCode = -1;
    int signalNumber = 0;
    // Captured streams, and whether more came than the capture limit.
    std::string output;
    std::string errorOutput;
    bool outputCut = false;
    bool errorOutputCut = false;

    // Started, ended by itself within the time-out, with exit code 0, and waited for to
    // its end.
    bool Succeeded() const
    {
        return startError == 0 && !timedOut && !stopped && !abandoned && exited && exitCode == 0;
    }
};

// A descriptor that becomes readable, and stays so, once the server stops (-1: none): a
// program being run then is killed with its process group at once, as is the group of one
// that ended while a helper it left behind still holds a captured stream, so that no stop
// waits for a program's end.
void SetOutsideProgramStopWake(int fd);

// Runs the program to its end (or its time-out) and returns how it went. Captured streams
// are read until the program and everything holding them has closed them, within the
// time-out. Called on a fiber that may park (foundation/fibers.h), the wait parks.
ProgramResult RunOutsideProgram(const OutsideProgram& program);

// Starts a program meant to keep running beside the server (the audit digester) and
// returns at once, without waiting for it: the result says only whether it started
// (startError, startFailure), and pid gets its process id. It runs in a session of its
// own, detached from the server's terminal; its standard output and error go to their
// files ("" for /dev/null: nothing is captured) and no time-out applies. Its end is
// collected by ReapStartedPrograms, so it never lingers as a zombie.
ProgramResult StartOutsideProgram(const OutsideProgram& program, pid_t* pid);
// Collects every program StartOutsideProgram started that has ended since; never waits.
// The number collected.
int ReapStartedPrograms();

// One line for a log: "exit code 3", "ended by signal 9 (Killed)", "killed after running
// longer than its time-out of 300 s", "killed as the server stopped", "abandoned: the
// request it ran for may not go on", or the start failure.
std::string DescribeProgramResult(const ProgramResult& result, const OutsideProgram& program);
