// The attribution token of a device that has no attribution framework: the
// file "attribution-token" in the device directory holds it (its text,
// spaces and line breaks at either end left out). Without the file the
// device has no attribution class at all.
#pragma once

#include <memory>

#include "Platform/Runtime/Runtime.h"

// A class answering "attributionTokenWithError:" from the file, as the
// framework's class does; null when the device has no such file. A file
// that cannot be read (a folder, a pipe, larger than a token ever is)
// answers no token and an error.
std::shared_ptr<rt::Class> MSRDeviceAttributionClass();
