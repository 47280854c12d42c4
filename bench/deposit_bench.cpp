// One-row deposits per second through the wire from one client, beside the loopback
// limit of a bare accept-read-reply-close server measured in the same run. The client
// makes one connection per deposit, as clients do: request 3006 with its mid-request
// header (two round trips: the start and the client key, then the tags once the server
// asked for them), and the server validates the tags, fills the row and adds it to the
// embedded row store. The bare server reads the same bytes in one go and answers 8 bytes;
// a second bare server makes the same two round trips as the deposit and does nothing
// else, the floor of the request's exchange. All are driven by the same client in
// alternating rounds, and the median rates and their ratios are printed. The machine
// should be otherwise idle.
//
//   bench_deposits [--seconds S] [--rounds R] [--port P] [--login-port P] [--postgres URI]
//
// With --postgres the archive keeps its rows in that PostgreSQL database (scripts/pgcluster
// starts a private one and prints its URI), and each round also times psql running one
// autocommit INSERT ... RETURNING per row into a table of the same columns and sequence,
// the peer a user would otherwise reach for; its ratio is printed beside the others.
//
// --port and --login-port give the ports of the archive server and its login server
// (without them, ports found free at the start). The programs corvane and
// corvane-loginserver are taken from the directory of this one.
// The server's home directory lies in a fresh temporary directory (under $TMPDIR, /tmp
// when unset).
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/deposits.h"
#include "bench/loopback_servers.h"
#include "foundation/byteorder.h"
#include "msglib/report.h"
#include "tests/e2e/builtin_documents_ini.h"

namespace {

using namespace loopback;
using namespace deposits;

// The same bytes to the bare server in one go, or in the deposit's two steps.
bool BareOne(uint16_t port, uint32_t source, const Deposit& deposit)
{
    const int fd = ConnectFromSource(source, port);
    if (fd < 0) return false;
    std::vector<uint8_t> bytes = deposit.start;
    bytes.insert(bytes.end(), deposit.tags.begin(), deposit.tags.end());
    uint8_t reply[kReplySize];
    const bool done = SendAllBytes(fd, bytes.data(), bytes.size()) && RecvAllBytes(fd, reply, sizeof reply);
    close(fd);
    return done;
}

// Exchanges one client completes in `seconds`, one after another.
template <typename Exchange>
Round MeasureRound(pid_t server, double seconds, uint32_t& number, Exchange exchange)
{
    const double before = ProcessorSeconds(server);
    const Clock::time_point began = Clock::now();
    const Clock::time_point end = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    uint64_t done = 0;
    uint64_t failed = 0;
    while (Clock::now() < end) {
        if (exchange(number++)) ++done;
        else ++failed;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    if (failed > 0) std::fprintf(stderr, "  (%llu exchanges failed)\n", static_cast<unsigned long long>(failed));
    return Round{static_cast<double>(done) / elapsed, MicrosecondsEach(ProcessorSeconds(server) - before, done)};
}

// Runs psql on the database with the arguments to its end, its output into dir/psql.out:
// true when it succeeded.
bool RunPsql(const std::string& uri, const std::string& dir, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{"/usr/bin/env", "psql", uri, "-q", "-X", "-v", "ON_ERROR_STOP=1"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    int status = 0;
    waitpid(Spawn(words, dir + "/psql.out"), &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Rows a second that one psql process inserts, each with its own autocommit INSERT that
// draws the identifier from a sequence and returns it, as a deposit's insert does; -1 when
// psql fails.
double PsqlInsertRate(const std::string& uri, const std::string& dir, uint32_t& number, int rows)
{
    std::string script;
    for (int i = 0; i < rows; ++i, ++number)
        script += "INSERT INTO bench_notes(number, memo, cvn_rowid) VALUES(" + std::to_string(number) +
                  ", 'a row deposited by the benchmark', nextval('bench_notes_rowid')) RETURNING cvn_rowid;\n";
    const std::string file = dir + "/inserts.sql";
    std::ofstream(file) << script;
    const Clock::time_point began = Clock::now();
    const bool ran = RunPsql(uri, dir, {"-o", "/dev/null", "-f", file});
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return ran ? rows / seconds : -1;
}

// Makes psql's table afresh; false when psql fails.
bool MakePsqlTable(const std::string& uri, const std::string& dir)
{
    return RunPsql(uri, dir,
                   {"-c", "DROP TABLE IF EXISTS bench_notes; DROP SEQUENCE IF EXISTS bench_notes_rowid; "
                          "CREATE SEQUENCE bench_notes_rowid; CREATE TABLE bench_notes(number integer NOT NULL, "
                          "memo varchar(42), cvn_rowid bigint PRIMARY KEY)"});
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2;
    int rounds = 5;
    std::string postgres;
    const Ports ports = TakePorts(argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (option == "--postgres") postgres = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: bench_deposits [--seconds S] [--rounds R] %s [--postgres URI]\n", kPortsUsage);
            return 2;
        }
    }
    // The client's progress lines ("Trying to connect") would only be noise here.
    ZorbSetReportSink([](const char*) {});
    const std::string binaries = std::filesystem::path(argv[0]).parent_path().string();
    const std::string dir = MakeRunDirectory();
    if (dir.empty()) return 1;
    std::vector<double> bare, twoStep, archive, bareCost, twoStepCost, archiveCost, psql;
    {
        ArchiveSetup setup;
        setup.users = archive_session::kUsers;
        setup.homeFiles["tables.ini"] = kTablesIni;
        setup.ports = ports;
        if (!postgres.empty()) {
            setup.settings = "ORACLEDBNAME=" + postgres + "\n";
            // The user the URI names (postgresql://USER@...), whom the server logs on as.
            const size_t scheme = postgres.find("://"), at = postgres.find('@');
            if (scheme != std::string::npos && at != std::string::npos && at > scheme)
                setup.rowStoreUser = postgres.substr(scheme + 3, at - scheme - 3);
            if (!MakePsqlTable(postgres, dir)) {
                std::fprintf(stderr, "psql could not make its table in %s; see %s/psql.out\n", postgres.c_str(), dir.c_str());
                return 1;
            }
        }
        ArchiveServer archiveServer(binaries, dir, setup);
        const uint32_t logonId = archiveServer.Port() ? SetUpSession(archiveServer.Port()) : 0;
        if (logonId == 0) {
            std::fprintf(stderr, "the archive server did not start or take a logon; see %s/server.out\n", dir.c_str());
            return 1;
        }
        const Deposit sample = MakeDeposit(logonId, 0);
        const size_t extra = sample.start.size() + sample.tags.size() - kStartSize;
        BareServer bareServer(extra);
        BareServer twoStepServer(extra, sample.start.size());
        uint32_t number = 1;
        uint32_t source = 0;
        auto toArchive = [&](uint32_t n) { return DepositOne(archiveServer.Port(), source++, MakeDeposit(logonId, n)); };
        auto toBare = [&](uint32_t n) { return BareOne(bareServer.Port(), source++, MakeDeposit(logonId, n)); };
        auto toTwoStep = [&](uint32_t n) { return DepositOne(twoStepServer.Port(), source++, MakeDeposit(logonId, n)); };
        MeasureRound(bareServer.Pid(), 0.5, number, toBare);  // warm up all three
        MeasureRound(twoStepServer.Pid(), 0.5, number, toTwoStep);
        MeasureRound(archiveServer.Pid(), 0.5, number, toArchive);
        for (int round = 0; round < rounds; ++round) {
            const Round b = MeasureRound(bareServer.Pid(), seconds, number, toBare);
            const Round t = MeasureRound(twoStepServer.Pid(), seconds, number, toTwoStep);
            const Round a = MeasureRound(archiveServer.Pid(), seconds, number, toArchive);
            bare.push_back(b.rate);
            twoStep.push_back(t.rate);
            archive.push_back(a.rate);
            bareCost.push_back(b.microseconds);
            twoStepCost.push_back(t.microseconds);
            archiveCost.push_back(a.microseconds);
            std::printf("round %d: bare %.0f/s (%.1f us each), two-step bare %.0f/s (%.1f us each), deposits %.0f/s "
                        "(%.1f us each), ratio %.2f (%.2f of two-step)",
                        round + 1, b.rate, b.microseconds, t.rate, t.microseconds, a.rate, a.microseconds,
                        a.rate / b.rate, a.rate / t.rate);
            if (!postgres.empty()) {
                // As many rows as the deposits made, so both sides fill the table alike.
                const double p = PsqlInsertRate(postgres, dir, number, static_cast<int>(a.rate * seconds) + 1);
                psql.push_back(p);
                std::printf(", psql inserts %.0f/s (deposits %.2f of psql)", p, a.rate / p);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(dir);
    const double bareRate = Median(bare);
    const double twoStepRate = Median(twoStep);
    const double archiveRate = Median(archive);
    std::printf("median per second from one client: bare exchanges %.0f, two-step bare exchanges %.0f (%.2f of bare), "
                "one-row deposits %.0f, ratio %.2f (%.2f of two-step)\n",
                bareRate, twoStepRate, twoStepRate / bareRate, archiveRate, archiveRate / bareRate,
                archiveRate / twoStepRate);
    std::printf("median server processor time: bare %.1f us, two-step bare %.1f us, deposit %.1f us\n", Median(bareCost),
                Median(twoStepCost), Median(archiveCost));
    if (!postgres.empty())
        std::printf("median psql autocommit inserts per second %.0f: deposits on PostgreSQL take %.2f times as long\n",
                    Median(psql), Median(psql) / archiveRate);
    return 0;
}
