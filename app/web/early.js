// Runs first, before the program has even loaded: the browser starts its HID service on the first
// question a page asks it, which takes a while. Asking now has the service ready by the time the
// program looks for the loader (the program asks again for a snapshot of its own).
if (navigator.hid) navigator.hid.getDevices().catch(() => {});
