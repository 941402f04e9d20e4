// Forced into every source of the portability check's build (tools/check-portable.sh): the calls
// and headers only Linux has are poisoned, so code above the device port that uses one does not
// compile, as it would not on macOS or a BSD. The POSIX headers that declare some of them come
// first, so that only the program's own uses count.
#ifndef PADWRIGHT_UNKNOWN_SYSTEM_H
#define PADWRIGHT_UNKNOWN_SYSTEM_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#pragma GCC poison eventfd eventfd_read eventfd_write pipe2 dup3 accept4 signalfd
#pragma GCC poison epoll_create epoll_create1 epoll_ctl epoll_wait epoll_pwait
#pragma GCC poison inotify_init inotify_init1 inotify_add_watch timerfd_create timerfd_settime
#pragma GCC poison udev_new udev_monitor_new_from_netlink udev_enumerate_new

#endif
