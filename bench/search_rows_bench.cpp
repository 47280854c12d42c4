// Condition searches fetched through the real server and client, beside the sqlite3 shell
// running the SELECT a user would write for the same rows on the same file, at 10,000,
// 100,000 and 1,000,000 rows, in both forms of output: `corvane-client search ITEMS COND
// --csv` against `sqlite3 -csv FILE SELECT`, and the client's default table against
// `sqlite3 -list`. Both write to /dev/null, both are started as processes, alternating in
// rounds. Prints the median of each and their ratio, and the median of the same client
// command with a range that prints no row: the search alone (made, counted and deleted),
// so what is left of the first is fetching and printing the rows. On a loaded machine the
// processor time tells more than the time taken: the server's and the client's together
// (CPU) beside the shell's, and their ratio. First, the start of each program alone:
// `corvane-client --help` beside `sqlite3 :memory: .quit`.
//
//   bench_search_rows [--rounds R] [--port P] [--login-port P] [ROWS...]
//
// --port and --login-port give the ports of the archive server and its login server, the
// same for each size in turn (without them, ports found free at each start). The programs
// corvane, corvane-loginserver and corvane-client are taken from the directory of this
// one, sqlite3 from PATH. Everything lies in a fresh temporary
// directory (under $TMPDIR, /tmp when unset). The machine should be otherwise idle, or the
// run pinned to one processor (taskset -c N).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>

#include "bench/loopback_servers.h"
#include "bench/many_rows.h"
#include "msglib/report.h"

namespace {

using namespace loopback;

struct Query {
    const char* name;
    std::vector<std::string> conditions;  // as the client takes them
    std::string where;                    // as a user would write them for the shell
};

std::vector<Query> Queries(int64_t rows)
{
    // AMOUNT is row i's number in cents, and no index holds it.
    const int64_t cents = rows / 100;
    const std::string amount = std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) +
                               std::to_string(cents % 10);
    return {{"1% of the rows (AMOUNT<n/100 cents)", {"AMOUNT<" + amount}, "AMOUNT < " + std::to_string(cents)},
            {"1.1% of the rows (CUSTOMER BEGINS oak 1)", {"CUSTOMER BEGINS oak 1"}, "CUSTOMER LIKE 'oak 1%'"},
            {"5% of the rows (CUSTOMER BEGINS oak)", {"CUSTOMER BEGINS oak"}, "CUSTOMER LIKE 'oak%'"},
            {"every row (NOTE BEGINS item)", {"NOTE BEGINS item"}, "NOTE LIKE 'item%'"},
            {"every row", {}, ""}};
}

// The two forms of output: the client's option ("" for its default table) and the shell's.
struct Form {
    const char* name;
    const char* client;
    const char* shell;
};
constexpr Form kForms[] = {{"csv", "--csv", "-csv"}, {"table", "", "-list"}};

// Seconds a program takes to run to its end, its output thrown away; -1 when it fails.
// processor gets the processor seconds it took (user and system).
double Run(const std::vector<std::string>& words, double* processor = nullptr)
{
    const Clock::time_point began = Clock::now();
    const pid_t pid = Spawn(words, "/dev/null");
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (processor != nullptr)
        *processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    std::vector<int64_t> sizes;
    const Ports ports = TakePorts(argc, argv);
    const std::string usage = "bench_search_rows [--rounds R] " + std::string(kPortsUsage) + " [ROWS...]";
    if (!many_rows::ReadRoundsAndSizes(argc, argv, rounds, sizes, usage.c_str())) return 2;
    if (sizes.empty()) sizes = {50000};
    ZorbSetReportSink([](const char*) {});
    const std::string binaries = std::filesystem::path(argv[0]).parent_path().string();
    {
        // The start alone: the processor time of each, alternating.
        const std::vector<std::string> client{binaries + "/corvane-client", "--help"};
        const std::vector<std::string> shell{"/usr/bin/env", "sqlite3", ":memory:", ".quit"};
        std::vector<double> ours, theirs;
        Run(client);
        Run(shell);
        for (int round = 0; round < 10 * rounds; ++round) {
            double cpu = 0;
            Run(client, &cpu);
            ours.push_back(cpu);
            Run(shell, &cpu);
            theirs.push_back(cpu);
        }
        const double a = Median(ours), b = Median(theirs);
        std::printf("start: corvane-client --help %.2f ms CPU, sqlite3 :memory: .quit %.2f ms CPU, ratio %.2f\n\n",
                    a * 1e3, b * 1e3, b > 0 ? a / b : 0);
    }
    std::printf("%-10s %-6s %-42s %12s %12s %7s %12s %12s %12s %9s\n", "rows", "form", "search", "server (s)",
                "sqlite3 (s)", "ratio", "search (s)", "CPU (s)", "sqlite3 CPU", "CPU ratio");
    for (const int64_t rows : sizes) {
        const std::string dir = MakeRunDirectory();
        if (dir.empty()) return 1;
        // Room for every row of the largest search in one session's kept searches.
        many_rows::Archive archive(binaries, dir, rows, ports, "SEARCHMEMORY=4096\nSEARCHMEMORYPERSESSION=4096\n");
        if (archive.LogonId() == 0) {
            std::fprintf(stderr, "the archive server did not start; see %s/server.out\n", dir.c_str());
            return 1;
        }
        for (const Form& form : kForms) {
            for (const Query& query : Queries(rows)) {
                std::vector<std::string> client{binaries + "/corvane-client", "--port", std::to_string(archive.Port()),
                                                "--logon", std::to_string(archive.LogonId()), "search", "ITEMS"};
                client.insert(client.end(), query.conditions.begin(), query.conditions.end());
                if (*form.client != 0) client.push_back(form.client);
                std::vector<std::string> searchOnly = client;
                searchOnly.insert(searchOnly.end(), {"--range", "0:-1"});
                const std::vector<std::string> shell{"/usr/bin/env", "sqlite3", form.shell, archive.Database(),
                                                     many_rows::ItemsSelect(query.where)};
                std::vector<double> ours, theirs, searches, ourCpu, theirCpu;
                Run(client);  // each once untimed: the file in the page cache
                Run(shell);
                for (int round = 0; round < rounds; ++round) {
                    const double before = ProcessorSeconds(archive.Pid());
                    double clientCpu = 0, shellCpu = 0;
                    ours.push_back(Run(client, &clientCpu));
                    ourCpu.push_back(ProcessorSeconds(archive.Pid()) - before + clientCpu);
                    theirs.push_back(Run(shell, &shellCpu));
                    theirCpu.push_back(shellCpu);
                    searches.push_back(Run(searchOnly));
                }
                const double a = Median(ours), b = Median(theirs), c = Median(ourCpu), d = Median(theirCpu);
                std::printf("%-10lld %-6s %-42s %12.3f %12.3f %7.2f %12.3f %12.3f %12.3f %9.2f\n",
                            static_cast<long long>(rows), form.name, query.name, a, b, b > 0 ? a / b : 0,
                            Median(searches), c, d, d > 0 ? c / d : 0);
                std::fflush(stdout);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return 0;
}
