/*
 * Holds the three server-wide values in file-local variables behind plain setters and getters that
 * store and return them unchecked.
 */
#include "foundation/serverstate.h"

namespace {

int32_t currentAccessLevel = -1;
int32_t readOnly = 0;
uint32_t serverPort = 0;

}  // namespace

void SetCurrentAccessLevel(int32_t level) { currentAccessLevel = level; }
int32_t GetCurrentAccessLevel() { return currentAccessLevel; }

void SetReadOnly(int32_t flag) { readOnly = flag; }
int32_t IsReadOnly() { return readOnly; }

void SetServerPort(uint32_t port) { serverPort = port; }
uint32_t GetServerPort() { return serverPort; }
