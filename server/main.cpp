// corvane: the archive server. The command line installs, removes, starts, stops or
// checks its service, runs it in the console (-debug), or, without a command, hands the
// program to the service manager that started it.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <strings.h>

#include "platform/service/servicemanager.h"
#include "server/servicehost.h"
#include "server/settingkeys.h"

namespace {

// The whole command line. The first lines are the usage text the program has always
// printed; the rest says what else it takes.
const char kUsage[] =
    "usage: corvane [service options] command\n"
    "\nMain commands:\n"
    "   -install <displayname>  to install the service\n"
    "        [port[@address]] [inifile] [readonly]\n"
    "                           the service's settings (default 31417, corvane.ini in\n"
    "                           the current directory, not read-only)\n"
    "   -remove [internalname]  to remove the service\n"
    "   -debug <params>         to run as a console app for debugging\n"
    "                           (params: the server arguments below)\n"
    "   -start                  to start the installed service\n"
    "   -stop                   to stop the installed service\n"
    "   -check                  to start the installed service as a check (exit\n"
    "                           code 1 when it does not start)\n"
    "   --help                  to print this text\n"
    "Optional parameters that may appear before '-install':\n"
    "   -name <internalname>    Set the internal name of service\n"
    "   -desc <description>     Set the service's description\n"
    "   -user <username>        Set the username for the service to run under\n"
    "   -pass <password>        Set the password for above user\n"
    "   -passfile <file>        Read that password from the first line of a file\n"
    "                           ('-' for standard input), so it is not on the\n"
    "                           command line\n"
    "\nServer arguments, each optional, in this order:\n"
    "   normalise               renumber the documents' rights slots before serving\n"
    "   -u <flag>               upgrade flag\n"
    "   -l                      listen flag (accepted; it changes nothing)\n"
    "   <port>[@<address>]      listener port (default 31417); with an address,\n"
    "                           listen on that address only\n"
    "   <inifile>               settings file (default corvane.ini in the current\n"
    "                           directory)\n"
    "   readonly                serve the archive read-only\n"
    "   <backlog>               listen backlog (default: the system's maximum;\n"
    "                           BACKLOG in the ini file wins)\n"
    "\nFor example: corvane -debug 31417 /srv/corvane/corvane.ini\n"
    "Without a command the program runs as the service the service manager started.\n"
    "Installed services are kept in $CORVANE_SERVICEDIR (default\n"
    "/var/lib/corvane/services).\n";

// A word is a switch when it starts with '-' or '/', so "-install" and "/install" are treated
// alike.
bool IsSwitch(const char* word) { return word[0] == '-' || word[0] == '/'; }

// Compares everything after the first character, ignoring case: "-INSTALL" and "/install" both
// match "install". Only one leading character is skipped, so "--help" reaches this as "-help".
bool Is(const char* word, const char* name) { return IsSwitch(word) && strcasecmp(word + 1, name) == 0; }

bool IsHelp(const char* word)
{
    // The "-help" name is what lets "--help" and "/-help" through, alongside "-help", "-h" and
    // "-?" in either switch form.
    return Is(word, "help") || Is(word, "-help") || Is(word, "h") || Is(word, "?");
}

// The first line of a file, or of standard input for "-".
bool ReadPasswordFile(const std::string& path, std::string& password)
{
    // The stream is declared outside the branch so that it outlives the pointer that reads through
    // it.
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        file.open(path);
        if (!file) return false;
        in = &file;
    }
    // A file with no line at all fails here, but an empty first line succeeds and gives an empty
    // password.
    if (!std::getline(*in, password)) return false;
    // Drops the carriage return of a CRLF line ending, so "secret\r\n" yields "secret".
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ServiceDescription& service = GetServiceDescription();
    // The default internal name comes from the program path; a "-name" option below replaces it.
    service.name = ServiceNameFromProgram(argv[0]);

    // Options that describe the service come first, in pairs.
    int i = 1;
    // Each pass needs a switch and its value. A switch that is the last word, as in "corvane
    // -name", does not enter the loop; it is then tried as a command, matches none, and leads to
    // the usage text and the dispatcher.
    while (argc - i >= 2 && IsSwitch(argv[i])) {
        if (Is(argv[i], "name")) {
            service.name = argv[i + 1];
        } else if (Is(argv[i], "desc")) {
            service.description = argv[i + 1];
        } else if (Is(argv[i], "user")) {
            service.user = argv[i + 1];
        } else if (Is(argv[i], "pass")) {
            service.password = argv[i + 1];
            // Not left readable in the process list.
            memset(argv[i + 1], '*', strlen(argv[i + 1]));
        } else if (Is(argv[i], "passfile")) {
            // A path of "-" reads the password from standard input. A failure stops the program
            // before any command runs.
            if (!ReadPasswordFile(argv[i + 1], service.password)) {
                fprintf(stderr, "Cannot read the password from %s\n", argv[i + 1]);
                return 1;
            }
        } else {
            // An unknown switch ends the options and is then tried as the command, which is how
            // "-install" or "-debug" gets here.
            break;
        }
        i += 2;
    }

    // Help is recognised only in the command position, after any service options.
    if (i < argc && IsHelp(argv[i])) {
        printf("%s\nThe settings file's keys (values that hold a password may be written \"PLAIN:\"\n"
               "followed by the text, or \"B64:\" followed by its base64 form):\n%s",
               kUsage, SettingKeysText().c_str());
        return 0;
    }

    // These lines print for every command, including "-debug" and the dispatcher path.
    if (service.user.empty()) {
        printf("Service will run as LOCAL SYSTEM\n");
    } else {
        printf("Service will run as user '%s'\n", service.user.c_str());
    }
    printf("Service name will be '%s'\n", service.name.c_str());
    if (!service.description.empty()) printf("Description will be '%s'\n", service.description.c_str());

    if (i < argc) {
        const char* command = argv[i];
        if (Is(command, "install")) {
            // An empty display-name argument is skipped, so the name keeps its earlier value.
            if (i + 1 < argc && argv[i + 1][0] != '\0') service.displayName = argv[i + 1];
            printf("Display name will be '%s'\n", service.displayName.c_str());
            // The display name is argv[0] of what the settings writer reads.
            int rest = argc - (i + 1);
            char* none[] = {nullptr};
            InstallService(rest, rest > 0 ? argv + i + 1 : none);
            return 0;
        }
        if (Is(command, "remove")) {
            // An internal name given here replaces both the program-derived name and "-name".
            if (i + 1 < argc) service.name = argv[i + 1];
            RemoveService();
            return 0;
        }
        if (Is(command, "debug")) {
            SetDebugConsole(true);
            fflush(stdout);
            // Passing argv + i makes "-debug" the first argument, and argc - i counts it. "corvane
            // -debug 31417" therefore hands over 2 words.
            return RunAsConsole(argc - i, argv + i);
        }
        if (Is(command, "start")) {
            ControlInstalledService(16, false);
            return 0;
        }
        if (Is(command, "stop")) {
            ControlInstalledService(32, false);
            return 0;
        }
        if (Is(command, "check")) {
            // The check is what scripts ask: its exit code says whether the service ran.
            return ControlInstalledService(16, true) == 0 ? 0 : 1;
        }
    }

    // Reached with no command or an unrecognised one: the usage text is printed before the
    // dispatcher is tried.
    printf("%s", kUsage);
    printf("\nStartServiceCtrlDispatcher being called.\n");
    printf("This may take several seconds.  Please wait.\n");
    fflush(stdout);
    SetServiceMode(true);
    if (!RunServiceDispatcher(ServiceMain)) {
        // Not started by the service manager: say so where the user can see it.
        SetServiceMode(false);
        LogServiceMessage("!StartServiceCtrlDispatcher failed.");
        return 1;
    }
    // When the dispatcher ran, the exit code is the result the service left.
    return GetServiceResult();
}
