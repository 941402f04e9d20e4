// The page's side of the WebHID adapter (WebHidDeviceServices.cpp): navigator.hid's devices under
// numbers of the page's own, the input reports of each open connection in a queue of its own,
// the browser's connect and disconnect events as arrivals and removals for every registration,
// and the browser's device chooser. A device that goes ends every wait on it at once.
//
// WebHID lists only the devices this page may use: those the person picked in the chooser (or a
// policy grants). A device picked now was not announced by the browser, so the chooser announces
// it itself.
var PadwrightHid = {
  // What a registration hears: arrival and removal, as the adapter's DeviceChange counts them.
  ARRIVED: 0,
  REMOVED: 1,
  // Input reports a connection keeps before the oldest is dropped, as the system's own queue.
  QUEUE_DEPTH: 32,
  // How long a send may wait for the browser before it counts as failed.
  SEND_LIMIT_MS: 5000,

  started: false,
  byDevice: new Map(),  // HIDDevice -> entry
  byNumber: new Map(),  // number -> entry
  connections: new Map(),  // number -> connection
  registrations: new Map(),  // number -> pending events, four numbers each
  nextDevice: 1,
  nextConnection: 1,
  nextRegistration: 1,
  picks: 0,

  available() {
    return typeof navigator !== 'undefined' && !!navigator.hid;
  },

  start() {
    if (this.started || !this.available()) return;
    this.started = true;
    navigator.hid.addEventListener('connect', (event) => this.announce(this.ARRIVED, event.device));
    navigator.hid.addEventListener('disconnect', (event) => {
      const entry = this.entryOf(event.device);
      entry.gone = true;
      for (const connection of entry.connections) this.wakeReader(connection);
      this.announce(this.REMOVED, event.device);
    });
  },

  // The page's entry for a device, made when the page first sees it.
  entryOf(device) {
    let entry = this.byDevice.get(device);
    if (entry) return entry;
    entry = {
      number: this.nextDevice++,
      device,
      gone: false,
      picked: 0,  // when the person last picked it in the chooser (counted); 0: never
      opens: 0,
      opening: null,
      closing: null,
      connections: new Set(),
    };
    this.byDevice.set(device, entry);
    this.byNumber.set(entry.number, entry);
    device.addEventListener('inputreport', (event) => this.queueInput(entry, event));
    return entry;
  },

  announce(change, device) {
    const entry = this.entryOf(device);
    for (const events of this.registrations.values()) {
      events.push(change, entry.number, device.vendorId, device.productId);
    }
    PadwrightWake.signal();
  },

  queueInput(entry, event) {
    const data = new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength);
    const report = new Uint8Array(1 + data.length);
    report[0] = event.reportId;
    report.set(data, 1);
    for (const connection of entry.connections) {
      if (connection.queue.length >= this.QUEUE_DEPTH) connection.queue.shift();
      connection.queue.push(report);
      this.wakeReader(connection);
    }
  },

  wakeReader(connection) {
    const wake = connection.wake;
    connection.wake = null;
    if (wake) wake();
  },

  // The present devices this page may use: those the person picked in the chooser first, the one
  // picked last at the head (a window takes the first loader there is, so a person who connected
  // two gets the one chosen last), then the others in the browser's order.
  async list() {
    const devices = await navigator.hid.getDevices();
    const entries = devices.map((device) => this.entryOf(device)).filter((entry) => !entry.gone);
    return entries.map((entry, index) => ({entry, index}))
        .sort((a, b) => (b.entry.picked - a.entry.picked) || (a.index - b.index))
        .map((item) => item.entry);
  },

  describe(error) {
    if (error && error.message) return error.message;
    return String(error);
  },

  // A connection's number, or the browser's words for why the device does not open.
  async open(number) {
    const entry = this.byNumber.get(number);
    if (!entry || entry.gone) return 'The device was disconnected.';
    if (entry.closing) await entry.closing;
    if (entry.opens === 0 && !entry.device.opened) {
      if (!entry.opening) entry.opening = entry.device.open();
      try {
        await entry.opening;
      } catch (error) {
        return this.describe(error);
      } finally {
        entry.opening = null;
      }
    }
    if (entry.gone) return 'The device was disconnected.';
    entry.opens++;
    const connection = {number: this.nextConnection++, entry, queue: [], wake: null};
    entry.connections.add(connection);
    this.connections.set(connection.number, connection);
    return connection.number;
  },

  // The device closes with its last connection.
  close(number) {
    const connection = this.connections.get(number);
    if (!connection) return;
    this.connections.delete(number);
    const entry = connection.entry;
    entry.connections.delete(connection);
    this.wakeReader(connection);
    entry.opens--;
    if (entry.opens === 0 && !entry.gone && entry.device.opened) {
      entry.closing = entry.device.close().catch(() => {}).then(() => {
        entry.closing = null;
      });
    }
  },

  // The oldest queued report of a connection; 'gone' once its device has gone; null for none.
  take(number) {
    const connection = this.connections.get(number);
    if (!connection) return 'gone';
    if (connection.queue.length > 0) return connection.queue.shift();
    return connection.entry.gone ? 'gone' : null;
  },

  // Resolves 'ready' when a report is queued, 'gone' when the device goes, 'timeout' after `ms`.
  awaitInput(number, ms) {
    const connection = this.connections.get(number);
    if (!connection || connection.entry.gone) return Promise.resolve('gone');
    if (connection.queue.length > 0) return Promise.resolve('ready');
    return new Promise((resolve) => {
      const cancel = PadwrightTimers.after(ms, () => {
        connection.wake = null;
        resolve('timeout');
      });
      connection.wake = () => {
        cancel();
        resolve(connection.queue.length > 0 ? 'ready' : 'gone');
      };
    });
  },

  // Sends one report (report ID first): 'done', 'gone' or the browser's words. A report handed to
  // the browser cannot be called back, and one that went out after its sender had given up would
  // be sent again and reach the device twice: so the send waits until the browser says the report
  // went out (or could not), past `ms` if need be. Only a browser that says nothing for
  // SEND_LIMIT_MS counts as failed.
  async send(number, report, ms) {
    const connection = this.connections.get(number);
    if (!connection || connection.entry.gone) return 'gone';
    const entry = connection.entry;
    // The report goes out first: the reply is on its way while the rest is set up.
    const sent = entry.device.sendReport(report[0], report.subarray(1)).then(
        () => 'done', (error) => (entry.gone ? 'gone' : this.describe(error)));
    let cancel = null;
    const stuck = new Promise((resolve) => {
      cancel = PadwrightTimers.after(Math.max(ms, this.SEND_LIMIT_MS),
                                     () => resolve('The browser did not finish sending the report.'));
    });
    const result = await Promise.race([sent, stuck]);
    cancel();
    return result;
  },

  register() {
    const number = this.nextRegistration++;
    this.registrations.set(number, []);
    return number;
  },

  unregister(number) {
    this.registrations.delete(number);
  },

  takeEvents(number) {
    const events = this.registrations.get(number) || [];
    this.registrations.set(number, []);
    return events;
  },

  // Opens the browser's chooser for devices matching `filters` (WebHID's filter objects). Must be
  // called from the person's click. Resolves the number of devices picked; each that the page did
  // not know yet arrives for the program.
  async request(filters) {
    let picked = [];
    try {
      picked = await navigator.hid.requestDevice({filters});
    } catch (error) {
      picked = [];
    }
    for (const device of picked) {
      const known = this.byDevice.has(device) && !this.byDevice.get(device).gone;
      this.entryOf(device).picked = ++this.picks;
      if (!known) this.announce(this.ARRIVED, device);
    }
    return picked.length;
  },
};

