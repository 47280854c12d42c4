/*
 * Holds the RC5 pass phrases and the keys made from them as process-wide state, and proves each
 * key against a check file in the home directory. SetRC5Paths must run first: until then the paths
 * are empty and every file counts as absent. EnterRC5PassPhrase collects one or two phrases and
 * makes the key. It then verifies the key against the check file, or, while only the
 * initialisation file lies there, writes the check file and deletes the initialisation file. A
 * next key is prepared and proven against its own check file in the same way. The encrypt and
 * decrypt functions use whichever key is held and fail without one.
 */
#include "users/passphrases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/crc32.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/rc5.h"
#include "foundation/replacefile.h"
#include "users/usersettings.h"

namespace {
// A pass phrase held in memory; wiped when it is forgotten.
class Phrase {
 public:
    ~Phrase() { Forget(); }
    bool Has() const { return has_; }
    const std::string& Text() const { return text_; }
    void Set(const char* text)
    {
        Forget();
        text_ = text;
        has_ = true;
    }
    void Forget()
    {
        // Zeroing comes before clear, because clearing alone need not overwrite the old bytes in
        // the buffer.
        std::fill(text_.begin(), text_.end(), '\0');
        text_.clear();
        has_ = false;
    }

 private:
    std::string text_;
    bool has_ = false;
};

// phrase1, phrase2 and key form the current key; next1, next2 and nextKey form the next one. Each
// key stays null until it is made.
struct PhraseState {
    Phrase phrase1, phrase2;
    Phrase next1, next2;
    std::unique_ptr<RC5Context> key;
    std::unique_ptr<RC5Context> nextKey;
    std::string checkFile, initFile, nextCheckFile;
};
PhraseState state;

bool DualPhrase() { return GetRC5Settings().dualPhrase != 0; }

// A minimum of 0 or less turns the check off. With a minimum of 8, "secret" (6 characters) is too
// short.
bool TooShort(const char* phrase)
{
    const int minimum = GetRC5Settings().minPhraseLength;
    return minimum > 0 && std::strlen(phrase) < static_cast<size_t>(minimum);
}

// The key text: both phrases joined with the dual phrase on, else the first phrase, or the
// second when there is no first.
std::string KeyText(const Phrase& first, const Phrase& second)
{
    // With the dual phrase on, "ab" and "cd" give the key text "abcd", and a lone second phrase
    // "cd" gives "cd". With it off, both phrases held give only "ab".
    if (DualPhrase())
        return (first.Has() ? first.Text() : "") + (second.Has() ? second.Text() : "");
    if (first.Has())
        return first.Text();
    return second.Has() ? second.Text() : std::string();
}

std::unique_ptr<RC5Context> MakeKey(const std::string& text)
{
    return RC5CreateContext(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::unique_ptr<RC5Context> MakeKeyFrom(const Phrase& first, const Phrase& second)
{
    std::string text = KeyText(first, second);
    std::unique_ptr<RC5Context> key = MakeKey(text);
    std::fill(text.begin(), text.end(), '\0');
    return key;
}

// An empty path counts as absent, and so does any FileExists result other than 1.
bool Exists(const std::string& path) { return !path.empty() && FileExists(path) == 1; }

std::vector<uint8_t> EncryptWith(RC5Context* key, const std::vector<uint8_t>& plain, int withCrc,
                                 uint32_t* crc)
{
    if (!key)
        return {};
    // The CRC runs over the plain bytes before encryption, continuing from *crc. A null crc skips
    // it, and so does a missing key, which gives an empty result.
    if (withCrc && crc)
        *crc = CRC32Update(plain.data(), plain.size(), *crc);
    std::vector<uint8_t> out(plain.size() + 8);
    const size_t length = RC5CBCEncrypt(*key, plain.size(), plain.data(), out.size(), out.data());
    out.resize(length);
    return out;
}
}  // namespace

void SetRC5Paths(const std::string& home)
{
    state.checkFile = JoinPath(home, "checkfile.rc5");
    state.initFile = JoinPath(home, "init.rc5");
    state.nextCheckFile = JoinPath(home, "nextcheckfile.rc5");
}

std::string RC5CheckFilePath() { return state.checkFile; }
std::string RC5InitFilePath() { return state.initFile; }
std::string RC5NextCheckFilePath() { return state.nextCheckFile; }

int CheckRC5Key()
{
    // Returns 0 only when a key is held and it proves against the check file. A missing key, a
    // missing file and a mismatch all give -1.
    return state.key && VerifyRC5CheckFile(*state.key, state.checkFile) == 1 ? 0 : -1;
}

int CheckNextRC5Key()
{
    return state.nextKey && VerifyRC5CheckFile(*state.nextKey, state.nextCheckFile) == 1 ? 0 : -1;
}

void ClearRC5PassPhrases()
{
    state.phrase1.Forget();
    state.phrase2.Forget();
    state.next1.Forget();
    state.next2.Forget();
    state.key.reset();
    state.nextKey.reset();
}

int RC5AwaitsInitialisation()
{
    return Exists(state.initFile) && !Exists(state.checkFile) ? 1 : 0;
}

int32_t EnterRC5PassPhrase(const char* phrase, int32_t number)
{
    // The files are tested before the arguments. With neither file present, even a bad phrase
    // number gives PassPhraseNoFiles.
    const bool haveCheck = Exists(state.checkFile);
    const bool haveInit = Exists(state.initFile);
    if (!haveCheck && !haveInit)
        return PassPhraseNoFiles;
    if ((number != 1 && number != 2) || !phrase)
        return PassPhraseError;
    if (!*phrase || TooShort(phrase))
        return PassPhraseTooShort;
    (number == 1 ? state.phrase1 : state.phrase2).Set(phrase);
    // Entering the same number again replaces that phrase. With the dual phrase on, no key is made
    // until both phrases are held.
    if (DualPhrase() && state.phrase1.Has() != state.phrase2.Has())
        return PassPhraseWaitingForOther;

    // The key is always made from the phrases just entered, never taken from an earlier
    // entry, so a wrong phrase cannot pass on a key that is still in memory.
    state.key = MakeKeyFrom(state.phrase1, state.phrase2);
    if (!state.key) {
        LogMessage(0, "Error creating RC5");
        return PassPhraseError;
    }
    // After the early return, this holds exactly when the check file exists. An initialisation
    // file beside a check file is then ignored.
    if (haveCheck || !haveInit) {
        if (CheckRC5Key() == 0)
            return PassPhraseVerified;
        // A wrong phrase clears every phrase and both keys, the next ones included, so the phrases
        // must be entered again from the start.
        ClearRC5PassPhrases();
        return PassPhraseWrong;
    }

    // Initialisation: the check file is written before the initialisation file goes, so a
    // failure leaves one of the two in place.
    if (WriteRC5CheckFile(*state.key, state.checkFile) != 1) {
        LogMessage(1, "Error creating RC5 test pattern to file %s", state.checkFile.c_str());
        state.key.reset();
        return PassPhraseError;
    }
    // If the initialisation file cannot be deleted, the new check file is removed again. The
    // archive then still awaits initialisation and can retry.
    if (unlink(state.initFile.c_str()) != 0) {
        LogMessage(1, "Unable to Delete the RC5 initialisation file, initialisation terminated");
        unlink(state.checkFile.c_str());
        state.key.reset();
        return PassPhraseCannotDeleteInit;
    }
    // The phrases are wiped but the key stays. Until phrases are entered again, GetRC5PassStatus
    // then reports PassPhraseNoneEntered.
    state.phrase1.Forget();
    state.phrase2.Forget();
    return PassPhraseInitialised;
}

int32_t GetRC5PassStatus(int unlocked, int32_t number)
{
    if (unlocked)
        return PassPhraseAlreadyUnlocked;
    const bool haveCheck = Exists(state.checkFile);
    if (!haveCheck && !Exists(state.initFile))
        return PassPhraseNoFiles;
    const bool have1 = state.phrase1.Has();
    const bool have2 = state.phrase2.Has();
    // With the dual phrase on and only phrase 1 held, asking about number 2 gives
    // PassPhraseNoneEntered and asking about number 1 gives PassPhraseWaitingForOther.
    if (DualPhrase() && have1 != have2) {
        const bool askedForMissing = (number == 1 && !have1) || (number == 2 && !have2);
        return askedForMissing ? PassPhraseNoneEntered : PassPhraseWaitingForOther;
    }
    if (!have1 && !have2)
        return PassPhraseNoneEntered;
    if (!haveCheck)
        return PassPhraseInitialised;
    if (!state.key) {
        state.key = MakeKeyFrom(state.phrase1, state.phrase2);
        if (!state.key) {
            LogMessage(0, "Error creating RC5");
            return PassPhraseError;
        }
    }
    return CheckRC5Key() == 0 ? PassPhraseVerified : PassPhraseWrong;
}

int32_t SetNextRC5PassPhrases(const char* new1, const char* new2)
{
    if (!new1 || (DualPhrase() && !new2))
        return PassPhraseError;
    if (TooShort(new1) || (new2 && TooShort(new2)))
        return PassPhraseTooShort;
    state.next1.Set(new1);
    if (new2)
        state.next2.Set(new2);
    else
        state.next2.Forget();
    // Made from the phrases just given, as for the current key.
    state.nextKey = MakeKeyFrom(state.next1, state.next2);
    if (!state.nextKey) {
        LogMessage(0, "Error creating next RC5");
        return PassPhraseError;
    }
    // A missing next check file is written from the new key, so the first call proves itself. Once
    // the file exists, later phrases must match it.
    if (!Exists(state.nextCheckFile) &&
        WriteRC5CheckFile(*state.nextKey, state.nextCheckFile) != 1) {
        LogMessage(1, "Error creating RC5 test pattern to file %s", state.nextCheckFile.c_str());
        return PassPhraseError;
    }
    if (CheckNextRC5Key() == 0)
        return PassPhraseVerified;
    // A wrong next pair forgets only the next phrases and key; the current key stays.
    state.next1.Forget();
    state.next2.Forget();
    state.nextKey.reset();
    return PassPhraseWrong;
}

int32_t ChangeRC5PassPhrases(const char* old1, const char* old2, const char* new1,
                             const char* new2)
{
    const bool dual = DualPhrase();
    if (!old1 || !new1 || (dual && (!old2 || !new2)))
        return PassPhraseError;
    // Every given text is length-checked before any is entered, so a short phrase leaves the held
    // phrases untouched.
    for (const char* text : {old1, old2, new1, new2})
        if (text && TooShort(text))
            return PassPhraseTooShort;
    // The old phrases go through EnterRC5PassPhrase, so a wrong old phrase clears every held
    // phrase and key. When the first phrase leaves the pair incomplete, the second is entered. Any
    // result other than PassPhraseVerified is returned as it stands.
    int32_t result = EnterRC5PassPhrase(old1, 1);
    if (result == PassPhraseWaitingForOther) {
        result = EnterRC5PassPhrase(old2, 2);
        if (result != PassPhraseVerified)
            return result;
    } else if (result != PassPhraseVerified) {
        return result;
    }
    return SetNextRC5PassPhrases(new1, new2);
}

int NextRC5CheckFileExists() { return Exists(state.nextCheckFile) ? 1 : 0; }

std::vector<uint8_t> RC5EncryptWithKey(const std::vector<uint8_t>& plain, int withCrc,
                                       uint32_t* crc)
{
    return EncryptWith(state.key.get(), plain, withCrc, crc);
}

std::vector<uint8_t> RC5EncryptWithNextKey(const std::vector<uint8_t>& plain, int withCrc,
                                           uint32_t* crc)
{
    return EncryptWith(state.nextKey.get(), plain, withCrc, crc);
}

std::unique_ptr<RC5Context> RC5StreamWithKey()
{
    return state.key ? RC5CopyContext(*state.key) : nullptr;
}

size_t RC5DecryptWithKey(std::vector<uint8_t>& buffer)
{
    if (!state.key || buffer.empty())
        return 0;
    // The output gets the input's size as room. The buffer is replaced only when decryption gives
    // a length, so on failure it keeps its encrypted bytes.
    std::vector<uint8_t> plain(buffer.size());
    const size_t length =
        RC5CBCDecrypt(*state.key, buffer.size(), buffer.data(), buffer.size(), plain.data());
    if (length == 0)
        return 0;
    plain.resize(length);
    buffer = std::move(plain);
    return length;
}

uint32_t RC5EncryptFile(int sourceFd, int destinationFd, uint32_t seed)
{
    std::vector<uint8_t> plain;
    if (!ReadAllFromFd(sourceFd, plain)) {
        struct stat st {};
        const int size = fstat(sourceFd, &st) == 0 ? static_cast<int>(st.st_size) : 0;
        LogMessage(1, errno == ENOMEM ? "Unable to allocate %d bytes for BLOB"
                                      : "Unable to read %d bytes for BLOB", size);
        return 0;
    }
    // The CRC starts from the seed and runs over the plain bytes, so a caller can continue it from
    // an earlier CRC.
    uint32_t crc = seed;
    const std::vector<uint8_t> encrypted = RC5EncryptWithKey(plain, 1, &crc);
    if (encrypted.empty() || !WriteAllToFd(destinationFd, encrypted.data(), encrypted.size())) {
        LogMessage(1, "Error writing %d bytes to encrypted BLOB file",
                   static_cast<int>(encrypted.size()));
        return 0;
    }
    return crc;
}
