// The page's clock, timers and its one wait: what the program blocks in while nothing is to be
// done. Everything the program listens to (the person's input, a device coming or going, a
// permission granted) calls PadwrightWake.signal(); the program's wait ends then, or when its
// time-out passes. The program is one thread, so at most one wait is pending at a time.
var PadwrightTimers = {
  // Calls `callback` once after `ms` milliseconds. A short delay goes to the task scheduler where
  // the browser has one: unlike setTimeout it does not stretch delays under 4 ms once timers have
  // been set from timers five times in a row, which a run of short waits always does. Longer ones
  // (the time-outs of transfers, which mostly never fire) take the lighter setTimeout.
  after(ms, callback) {
    const delay = Math.max(0, Math.ceil(ms));
    const short = delay < 4;
    if (short && typeof scheduler !== 'undefined' && typeof scheduler.postTask === 'function') {
      const controller = new AbortController();
      scheduler.postTask(callback, {delay, signal: controller.signal}).catch(() => {});
      return () => controller.abort();
    }
    const id = setTimeout(callback, delay);
    return () => clearTimeout(id);
  },

  // A promise that resolves after `ms` milliseconds.
  sleep(ms) {
    return new Promise((resolve) => PadwrightTimers.after(ms, resolve));
  },

  // Milliseconds since the page started, with fractions.
  now() {
    return performance.now();
  },
};

var PadwrightWake = {
  signalled: false,
  wake: null,

  // Something happened that the program looks at in its next round.
  signal() {
    this.signalled = true;
    if (this.wake) this.wake();
  },

  // Resolves true once signalled (at once when a signal came since the last wait), false when
  // `ms` passed first; a negative `ms` waits without a limit.
  wait(ms) {
    if (this.signalled) {
      this.signalled = false;
      return Promise.resolve(true);
    }
    return new Promise((resolve) => {
      let cancel = null;
      this.wake = () => {
        this.wake = null;
        this.signalled = false;
        if (cancel) cancel();
        resolve(true);
      };
      if (ms >= 0) {
        cancel = PadwrightTimers.after(ms, () => {
          this.wake = null;
          resolve(false);
        });
      }
    });
  },
};
