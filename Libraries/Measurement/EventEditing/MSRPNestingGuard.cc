/*
 * Raises the depth-cap error for a guard that could not enter.
 */
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"

#include "Libraries/Measurement/EventEditing/MSRPError.h"

void MSRPNestingGuard::refuse(ns::Error& error) { MSRPSetError(error, MSRPErrorNestingTooDeep); }
