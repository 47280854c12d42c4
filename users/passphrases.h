#pragma once
#include "foundation/rc5.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// RC5 pass phrases: the phrases entered, the key made from them, and the check files in
// the home directory that prove the key.

enum PassPhraseCode : int32_t {
    PassPhraseError = 0,
    PassPhraseVerified = 1,
    PassPhraseWrong = 2,
    PassPhraseWaitingForOther = 3,
    PassPhraseAlreadyUnlocked = 4,
    PassPhraseInitialised = 5,   // also: no check file yet (status)
    PassPhraseNoFiles = 6,
    PassPhraseTooShort = 7,
    PassPhraseCannotDeleteInit = 8,
    PassPhraseNoneEntered = 9,
};

// Forms the three file paths from the home directory (ends with '/').
void SetRC5Paths(const std::string& home);
std::string RC5CheckFilePath();      // home + "checkfile.rc5"
std::string RC5InitFilePath();       // home + "init.rc5"
std::string RC5NextCheckFilePath();  // home + "nextcheckfile.rc5"

int32_t EnterRC5PassPhrase(const char* phrase, int32_t number);
// 1 while the next phrases entered would initialise the archive (the initialisation file
// lies in the home directory and the check file does not), else 0.
int RC5AwaitsInitialisation();
int32_t GetRC5PassStatus(int unlocked, int32_t number);
int CheckRC5Key();
int CheckNextRC5Key();
void ClearRC5PassPhrases();

int32_t SetNextRC5PassPhrases(const char* new1, const char* new2);
int32_t ChangeRC5PassPhrases(const char* old1, const char* old2, const char* new1,
                             const char* new2);
int NextRC5CheckFileExists();

// Encrypts with the current (next) key: CRC-32 of the plain bytes continued from *crc when
// withCrc is set, then the encrypted bytes (length + up to 8). Empty on failure.
std::vector<uint8_t> RC5EncryptWithKey(const std::vector<uint8_t>& plain, int withCrc,
                                       uint32_t* crc);
std::vector<uint8_t> RC5EncryptWithNextKey(const std::vector<uint8_t>& plain, int withCrc,
                                           uint32_t* crc);
// A stream context under the current key (its own chain), for data too large to be
// encrypted or decrypted in one buffer; nullptr while no key has been made.
std::unique_ptr<RC5Context> RC5StreamWithKey();
// Decrypts in place; the plain length, or 0 on failure (buffer left as it was).
size_t RC5DecryptWithKey(std::vector<uint8_t>& buffer);
// Encrypts a whole open file into another; the CRC-32 of its bytes from the seed, 0 on
// failure.
uint32_t RC5EncryptFile(int sourceFd, int destinationFd, uint32_t seed);
