// Account rights of the local security policy, as the install command grants them: a
// right such as "SeServiceLogonRight" held by a user account of this machine. Kept in
// the file "accountrights" of the service database, one "<account> <right>" per line.
#pragma once

#include <optional>
#include <string>
#include <vector>

// 0 when the account is a user of this machine; -1 with errno ServiceErrorNoneMapped
// when it is not.
int LookupServiceAccount(const std::string& account);

// The account's rights (empty when it has none); nullopt with errno when the policy
// cannot be read.
std::optional<std::vector<std::string>> EnumerateAccountRights(const std::string& account);

// Adds the right unless the account holds it. 0, or -1 with errno.
int AddAccountRight(const std::string& account, const std::string& right);
