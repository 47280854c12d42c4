/*
 * Holds one process-wide copy of each settings group; setters replace it whole, and getters return
 * references that see later sets.
 */
#include "users/usersettings.h"

namespace {
UsersSettings usersSettings;
RC5Settings rc5Settings;
}  // namespace

void SetUsersSettings(const UsersSettings& settings) { usersSettings = settings; }
const UsersSettings& GetUsersSettings() { return usersSettings; }
void SetRC5Settings(const RC5Settings& settings) { rc5Settings = settings; }
const RC5Settings& GetRC5Settings() { return rc5Settings; }
