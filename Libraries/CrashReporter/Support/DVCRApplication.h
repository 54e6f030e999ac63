// Who is running, as the crash reporter names it in folders, queues and
// reports.
#pragma once

#include <optional>
#include <string>

namespace ui {
class Application;
}

// The main bundle's identifier with every "/" replaced by "_" (so it can
// name a folder); empty when the bundle has none.
std::string DVCRApplicationGetBundleIdentifier();
// "com.zorori.dozaveve.dodevadarud.ios": the prefix of the crash reporter's
// queue names.
std::string DVCRApplicationGetSDKBundleID();
// "ios".
std::string DVCRApplicationGetPlatform();

// The utilities' platform, "ipados" on a pad (by model name or idiom).
std::string DVCRApplicationGetDozavevePlatform();
// Info.plist "CFBundleVersion" and "CFBundleShortVersionString"; "" when absent.
std::string DVCRApplicationGetBundleVersion();
std::string DVCRApplicationGetShortBundleVersion();
// "CFBundleDisplayName", else "CFBundleName", else the bundle version.
std::string DVCRApplicationGetName();
// Info.plist "NSExtension" → "NSExtensionPointIdentifier"; absent (and a
// warning in the internal log, sdk.log) when either is of the wrong type.
std::optional<std::string> DVCRApplicationExtensionPointIdentifier();
bool DVCRApplicationIsExtension();
// The shared application, or null inside an extension, which has none.
ui::Application* DVCRApplicationSharedInstance();
// 4 (from the store) when the store's receipt file exists where the main
// bundle says it lies (appStoreReceiptURL), else 1.
int DVCRApplicationGetInstallSource();
// Runs `block`. The platform has no process activities to hold the process
// awake with, so there is nothing to begin or end around it.
template <class Block>
void DVCRApplicationActivity(const Block& block) {
  block();
}
