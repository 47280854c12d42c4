/*
 * Turns the numbers found in the server's answers into text for the client's user. Each of the
 * four functions is one switch over the library's named constants and falls back to a "not a ...
 * this client knows" text for any other number, so an unexpected code still prints something.
 * Logon codes above LogonGuessesWait are not listed one by one; they carry a wait in seconds. The
 * settings-store "full" text is built from the store's limits, so it changes with them.
 */
#include "meanings.h"

#include <string>

#include "msglib/wire.h"
#include "settingsstore/registryfile.h"
#include "users/passphrases.h"
#include "users/sessions.h"

const char* ReplyCodeMeaning(uint32_t reply)
{
    switch (reply) {
    case ZorbReplySuccess: return "success";
    case ZorbReplyRejected: return "not supported or refused";
    case ZorbReplyFailure: return "failure";
    case ZorbReplyRefused: return "refused";
    case ZorbReplyPermissionDenied: return "permission denied";
    default: return "not a reply code this client knows";
    }
}

std::string LogonCodeMeaning(int32_t code)
{
    // Any code past LogonGuessesWait holds the wait as its excess: a code of LogonGuessesWait + 30
    // gives seconds = 30 and prints "wait 30 seconds", and an excess of 1 drops the plural "s".
    if (code > LogonGuessesWait) {
        const int32_t seconds = code - LogonGuessesWait;
        return "refused unchecked: this address gave too many wrong passwords or other secrets lately; wait " +
               std::to_string(seconds) + " second" + (seconds == 1 ? "" : "s") + " before the next logon, "
               "whose password is checked again then";
    }
    // Only codes at or below LogonGuessesWait reach this switch.
    switch (code) {
    case LogonRefused:
        return "refused: the name and password or the SID were not accepted, or SID logons are not allowed";
    case LogonTooManySessions: return "too many sessions";
    case LogonArchiveNotSetUp: return "the archive is not set up";
    case LogonNoAccessLevel: return "the user has no access level";
    case LogonPasswordCheck50: return "the login server's password check answered 50";
    case LogonPasswordCheck51: return "the login server's password check answered 51";
    default: return "not a logon code this client knows";
    }
}

const char* PassPhraseCodeMeaning(int32_t code)
{
    switch (code) {
    case PassPhraseError: return "error: bad argument, or the key or check file could not be made";
    case PassPhraseVerified: return "verified: the key matches the check file";
    case PassPhraseWrong: return "wrong phrase: the phrases entered are forgotten";
    case PassPhraseWaitingForOther: return "waiting for the other phrase";
    case PassPhraseAlreadyUnlocked: return "already unlocked";
    case PassPhraseInitialised: return "initialised: a new check file was written, or there is no check file yet";
    case PassPhraseNoFiles: return "neither the check file nor the initialisation file exists";
    case PassPhraseTooShort: return "phrase empty or too short";
    case PassPhraseCannotDeleteInit: return "the initialisation file could not be deleted";
    case PassPhraseNoneEntered: return "no phrase entered";
    default: return "not a pass-phrase code this client knows";
    }
}

// The result is printed beside the number both for a plain result and for the error of a failure
// reply.
const char* RegistryErrorMeaning(int32_t code)
{
    switch (code) {
    case RegistryOk: return "done";
    // The text tells the user what to do next, since the store stays closed until someone opens
    // it.
    case RegistryBadArgument:
        return "no settings store is open: the server opens none at its start, so an administrator opens it with "
               "regopen (or makes a new one with regcreate) after each start";
    case RegistryNoMemory: return "the server is short of memory";
    case RegistryFileExists: return "the settings store exists already: open it with regopen";
    case RegistryCannotOpen: return "the settings store file cannot be opened or made";
    case RegistryWriteFailed: return "the settings store could not be written; it is as it was";
    case RegistryReadFailed: return "the settings store file is short or damaged";
    case RegistryBadVersion: return "the file is not a settings store of this version";
    case RegistryNotFound: return "no such key or value";
    case RegistryStoreFull: {
        // A function-local static is built once, on the first full-store answer, and outlives the
        // call, so the returned pointer stays valid. The shift turns bytes into whole MiB and
        // drops any remainder: a limit of 16777216 bytes prints 16.
        static const std::string text = "the settings store is full (at most " + std::to_string(RegistryMaxEntries) +
                                        " keys and values and " + std::to_string(RegistryMaxFileSize >> 20) +
                                        " MiB): the change was refused";
        return text.c_str();
    }
    case RegistryNameTooLong: return "a part of the path has 128 characters or more";
    case RegistryTypeMismatch: return "a key or value of that name has another type";
    case RegistryBufferTooSmall: return "the value is too long to be sent back";
    default: return "not a result this client knows";
    }
}
