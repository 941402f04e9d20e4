// The page's service worker: the page served from a host works offline after a first visit. Every
// request of the page's own goes to the network first, so a new version is taken as soon as it is
// there; what came back is kept, and used when the network cannot be reached. The page's core is
// kept at installation, the pictures as the page draws them.
const CACHE = 'padwright-v1';
const CORE = [
  './', 'index.html', 'padwright.css', 'early.js', 'first.js', 'padwright.js',
  'padwright.webmanifest', 'pictures/padwright-32.png', 'pictures/padwright-256.png'
];

// The firmware files: only the one the page has loaded is kept.
const EDITIONS = ['editions/second.js', 'editions/third.js'];

// The page has just fetched its core: it is taken from the browser's cache, not fetched again.
self.addEventListener('install', (event) => {
  event.waitUntil(
      caches.open(CACHE)
          .then((cache) => Promise.all([
            cache.addAll(CORE.map((file) => new Request(file, {cache: 'force-cache'}))),
            ...EDITIONS.map(
                (file) => fetch(new Request(file, {cache: 'only-if-cached', mode: 'same-origin'}))
                              .then((response) => response.ok && cache.put(file, response))
                              .catch(() => {})),
          ]))
          .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
      caches.keys()
          .then(
              (names) => Promise.all(
                  names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
          .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request)
                        .then((response) => {
                          if (response.ok) {
                            const copy = response.clone();
                            caches.open(CACHE).then((cache) => cache.put(request, copy));
                          }
                          return response;
                        })
                        .catch(
                            () => caches.match(request, {ignoreSearch: true})
                                      .then((kept) => kept || Response.error())));
});
