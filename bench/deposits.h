// What the deposit benchmarks share: a home with one document, NOTES, to deposit into,
// the administrator's session on it, and one-row deposits through the wire as a client
// makes them (request 3006: the start with the client key, then the tags once the server
// asked for them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/archive_session.h"
#include "bench/loopback_servers.h"
#include "foundation/byteorder.h"
#include "msglib/client.h"
#include "tests/e2e/builtin_documents_ini.h"
#include "tools/corvane-client/session_requests.h"

namespace deposits {

using namespace loopback;

using archive_session::kUsers;
using archive_session::SetUpSession;

// The built-in documents and the document deposited into.
inline const std::string kTablesIni = std::string("[TABLES]\nNumTables=4\n") + kBuiltInDocumentsIni + R"(
[TABLE4]
Name="NOTES"
alDocNo=3
NumFields=2
Field1Name="NUMBER"
Field1Type="Int32"
Field1Size=4
Field1Required=1
Field2Name="MEMO"
Field2Type="String"
Field2Size=42
Field2MaxLen=40
)";

inline void Append(std::vector<uint8_t>& bytes, uint32_t word)
{
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    PutU32LE(bytes.data() + at, word);
}

// The two parts of one deposit: the start with the client key, then the scrambling key,
// the size and the tags.
struct Deposit {
    std::vector<uint8_t> start;
    std::vector<uint8_t> tags;
};

// A deposit of the tags (the document's name on the first line).
inline Deposit MakeTagDeposit(uint32_t logonId, const std::string& text)
{
    Deposit deposit;
    for (uint32_t word : {logonId, 3006u, 0u, 0u}) Append(deposit.start, word);
    Append(deposit.tags, 0);
    Append(deposit.tags, static_cast<uint32_t>(text.size()));
    deposit.tags.insert(deposit.tags.end(), text.begin(), text.end());
    return deposit;
}

inline Deposit MakeDeposit(uint32_t logonId, uint32_t number)
{
    return MakeTagDeposit(logonId,
                          "NOTES\nNUMBER:" + std::to_string(number) + "\nMEMO:a row deposited by the benchmark\n");
}

// One deposit through the archive server: true when it answered {2, 1}, {2, 1}, {2, 0}.
inline bool DepositOne(uint16_t port, uint32_t source, const Deposit& deposit)
{
    const int fd = ConnectFromSource(source, port);
    if (fd < 0) return false;
    uint8_t headers[16];
    uint8_t reply[kReplySize];
    const bool done = SendAllBytes(fd, deposit.start.data(), deposit.start.size()) &&
                      RecvAllBytes(fd, headers, sizeof headers) &&
                      SendAllBytes(fd, deposit.tags.data(), deposit.tags.size()) &&
                      RecvAllBytes(fd, reply, sizeof reply) && GetU32LE(reply) == 2 && GetU32LE(reply + 4) == 0;
    close(fd);
    return done;
}

}  // namespace deposits
