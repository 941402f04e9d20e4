// Uevents the testbed sends reach the listeners that are there, as the kernel's do.
//
// umockdev hands each uevent to every listening socket of the testbed in turn (connect, then
// send) and aborts the whole process when a listener closed its socket in between. The programs
// under test close their udev monitors whenever they like (a connection that saw its device go,
// a run that ended), at any moment against the testbed's threads. A kernel's netlink broadcast
// passes over a socket that has gone; while a UeventSending lives on a thread, the testbed's
// sends from that thread do the same: a listener that went away counts as told.
#pragma once

namespace padwright::testing {

class UeventSending {
 public:
  UeventSending();
  ~UeventSending();
  UeventSending(const UeventSending&) = delete;
  UeventSending& operator=(const UeventSending&) = delete;
};

}  // namespace padwright::testing
