#pragma once
#include <string>

// The settings the users subsystem reads. The server main copies them from the ini file
// after ReadSettings; the defaults are the values the settings default to.
struct UsersSettings {
    std::string environment = "Live";         // PASTORELENVIRONMENT
    std::string defaultDomain;                // DEFAULTDOMAIN ("" none)
    std::string adminPassword = "brackenfolder";  // ADMINPASSWORD
    std::string supportUser = "tallowmere";   // SUPPORTUSER
    std::string supportPassword = "Gorse7ly";  // SUPPORTPASSWORD
};

struct RC5Settings {
    int enable = 0;            // [RC5] ENABLE
    std::string phrase1File;   // Phrase1File ("" none)
    std::string phrase2File;   // Phrase2File
    int minPhraseLength = 0;   // minPhraseLength
    int dualPhrase = 0;        // DualPhrase
};

void SetUsersSettings(const UsersSettings& settings);
const UsersSettings& GetUsersSettings();
void SetRC5Settings(const RC5Settings& settings);
const RC5Settings& GetRC5Settings();
