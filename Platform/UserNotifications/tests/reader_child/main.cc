// Reads a notifications file as the next launch does, in a process of its
// own, and says what it found:
//   UserNotifications_reader_child FILE
// prints "status N", "pending ID...", "delivered ID..." (one line each).
#include <iostream>

#include "Platform/UserNotifications/UserNotificationCenter.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  un::UserNotificationCenter center(argv[1]);
  std::cout << "status " << static_cast<int>(center.authorizationStatus()) << "\npending";
  for (const auto& r : center.pendingRequests()) std::cout << ' ' << r.identifier;
  std::cout << "\ndelivered";
  for (const auto& n : center.deliveredNotifications()) std::cout << ' ' << n.request.identifier;
  std::cout << std::endl;
  return 0;
}
