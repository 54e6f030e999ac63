// How many transfers the process has under way: tasks begun and not yet
// ended, their answer on its way or a server holding it. For one who waits
// for an app's work and must tell work held up by a server from work of
// the app's own.
#pragma once

namespace net {

int transfersUnderWay();

}  // namespace net
