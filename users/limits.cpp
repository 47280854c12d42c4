/*
 * One static limits record; initialising rewrites three fixed words and keeps maxUsers.
 */
#include "users/limits.h"

namespace {
ServerLimits limits;
}

ServerLimits& GetServerLimits() { return limits; }

void InitialiseArchiveLimits()
{
    limits.version = 1;
    limits.numAccessLevels = 50;
    limits.maxSessions = 200;
}
