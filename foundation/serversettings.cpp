#include "foundation/serversettings.h"

namespace {

// Namespace scope, so the record outlives the exit clean-up registered after it.
ServerSettings settings;

}  // namespace

ServerSettings& GetServerSettings() { return settings; }

void ResetServerSettings() { settings = ServerSettings{}; }
