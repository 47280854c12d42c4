// The machine's key/value registry, as the service host uses it: keys named by paths
// with '\' between their parts ("SYSTEM\CurrentControlSet\Services\corvane\Settings"),
// each holding named text and 32-bit number values. Kept in the service database as
// one directory per key and one small file per value, so tests can read it.
//
// Every operation returns 0 or the value on success and -1 (or nullopt) with errno
// set on failure; key and value names with '/', control characters, empty parts or
// "."/".." parts are refused with ServiceErrorInvalidName.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Creates the key and every key above it.
int CreateMachineKey(const std::string& key);
bool MachineKeyExists(const std::string& key);
// Deletes a key that has no subkeys, with its values; ENOTEMPTY when it has subkeys,
// ENOENT when it does not exist.
int DeleteMachineKey(const std::string& key);
// Names of the key's direct subkeys, sorted; nullopt when the key does not exist.
std::optional<std::vector<std::string>> EnumMachineSubkeys(const std::string& key);

// Values of an existing key (ENOENT when the key is missing). A text holds no NUL.
int SetMachineText(const std::string& key, const std::string& name, const std::string& text);
int SetMachineNumber(const std::string& key, const std::string& name, uint32_t value);
// nullopt with ENOENT when the key or value is missing, or when the value has the
// other type.
std::optional<std::string> GetMachineText(const std::string& key, const std::string& name);
std::optional<uint32_t> GetMachineNumber(const std::string& key, const std::string& name);
