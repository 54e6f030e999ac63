// How many SQLite connections the process opened since reset(): a search
// read in parts opens one for each part.
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace cd::testing {

class ConnectionsOpened {
 public:
  static void reset() {
    static const bool registered = [] {
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(&opened));
      return true;
    }();
    (void)registered;
    count() = 0;
  }
  static int get() { return count().load(); }

 private:
  static std::atomic<int>& count() {
    static std::atomic<int> n{0};
    return n;
  }
  static int opened(sqlite3*, char**, const sqlite3_api_routines*) {
    ++count();
    return SQLITE_OK;
  }
};

}  // namespace cd::testing
