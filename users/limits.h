#pragma once
#include <cstdint>

// Sizes of the archive's user-side tables. The archive start sets the fixed words,
// ReadSettings the maximum users (setting MAXUSERS); the user table grows by 100 while it
// is filled from the login server.
struct ServerLimits {
    int32_t version = 1;
    int32_t numAccessLevels = 50;
    int32_t maxUsers = 100;
    int32_t maxSessions = 200;
};

// The one process-wide limits record.
ServerLimits& GetServerLimits();

// Sets the fixed words (version 1, 50 access levels, 200 sessions); maxUsers is left as the
// settings gave it.
void InitialiseArchiveLimits();
