/*
 * Adds one log line to each appearance of the two base controllers. A subclass overriding
 * viewWillAppear keeps it by calling the inherited method.
 */
#include "Libraries/AppSupportKit/TXViewController.h"

#include "Libraries/Logging/LKLog.h"

namespace {

// typeName() is virtual, so the line names the subclass.
void logAppearance(const ui::ViewController& controller, bool animated) {
  LKLog::log(true, LKLogLevelInfo, LKLogFlagInfo, 0, __FILE__, "viewWillAppear", __LINE__, nullptr,
             "viewWillAppear:%@ %@ \"%@\"", static_cast<long long>(animated), controller.typeName(),
             controller.title());
}

}  // namespace

void TXViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  logAppearance(*this, animated);
}

void TXTableViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  logAppearance(*this, animated);
}
