// The one handle of the loader device, with its three values: none found, closed by the end of a
// session, or an open device.
#pragma once

#include <memory>
#include <utility>

#include "hid/DeviceServices.h"

namespace padwright {

class DeviceHandle {
 public:
  enum class State { None, Closed, Open };

  State state() const { return state_; }
  bool IsNone() const { return state_ == State::None; }      // the value 0
  bool IsClosed() const { return state_ == State::Closed; }  // the invalid handle value
  bool IsOpen() const { return state_ == State::Open; }      // a real handle
  bool IsNonZero() const { return state_ != State::None; }

  // The open device, or nullptr when the handle is not a real one.
  HidConnection* connection() const { return connection_.get(); }

  // Replaces the handle with the result of a scan: open when a device was found, 0 otherwise.
  // Whatever the handle held before is closed.
  void Assign(std::unique_ptr<HidConnection> found) {
    connection_ = std::move(found);
    state_ = connection_ ? State::Open : State::None;
  }

  // Closes a real handle and leaves the invalid value behind.
  void CloseAndInvalidate() {
    connection_.reset();
    state_ = State::Closed;
  }

  // Closes a real handle and leaves 0 behind.
  void CloseAndClear() {
    connection_.reset();
    state_ = State::None;
  }

 private:
  State state_ = State::None;
  std::unique_ptr<HidConnection> connection_;
};

}  // namespace padwright
