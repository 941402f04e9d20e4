// Runs once the page's markup is there: the page's markup holds the waiting screen's first picture
// and its strip (the screen most visits begin with) in English, the browser choosing their files
// for the stage's size (index.html); where the page is sure to speak English, they are drawn at
// once and the program is loaded only once they have come, so that the first picture does not
// wait for the program's bytes. The program takes the two pictures over when it builds the stage.
// Which language the page speaks is the program's choice (the address's lang, then the
// browser's languages, each as the catalogues have them): the page is sure of English only where
// the first of these names English; otherwise the program draws the pictures of its language,
// and no English file is fetched.
(function() {
const pictures = ['Image12', 'Image20'].map((name) => document.getElementById(name));
const query = new URLSearchParams(location.search);
const namesEnglish = (tag) => /^en([-_]|$)/i.test(tag || '');
const asked = query.get('lang');
const english = asked !== null ? namesEnglish(asked) :
                                 namesEnglish((navigator.languages || [navigator.language])[0]);
// The program, and before it the firmware of the edition the address asks for (the program
// says so when there is no such edition, or its file did not come).
const edition = query.get('edition') || 'second';
let started = false;
const startProgram = () => {
  if (started) return;
  started = true;
  const files = /^[a-z]+$/.test(edition) ? ['editions/' + edition + '.js'] : [];
  files.push('padwright.js');
  for (const file of files) {
    const script = document.createElement('script');
    script.src = file;
    script.async = false;  // run in this order
    if (file === 'padwright.js') script.addEventListener('load', keepOffline, {once: true});
    document.body.appendChild(script);
  }
};
// The program comes once the first picture has been painted (the browser reports that paint
// where it can; elsewhere once both pictures have come and two frames have gone), or at once
// where the page's language may not be English.
if (english) {
  for (const picture of pictures) {
    picture.sizes = picture.dataset.sizes;
    picture.srcset = picture.dataset.srcset;
  }
}
if (!english) {
  startProgram();
} else if (typeof PerformanceObserver !== 'undefined' &&
    (PerformanceObserver.supportedEntryTypes || []).includes('largest-contentful-paint')) {
  new PerformanceObserver((list, observer) => {
    if (list.getEntries().some((entry) => entry.element === pictures[0])) {
      observer.disconnect();
      setTimeout(startProgram, 0);
    }
  }).observe({type: 'largest-contentful-paint', buffered: true});
} else {
  let waiting = pictures.length;
  const settled = () => {
    if (--waiting === 0) {
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(startProgram, 0)));
    }
  };
  for (const picture of pictures) {
    if (picture.complete) {
      settled();
    } else {
      picture.addEventListener('load', settled, {once: true});
      picture.addEventListener('error', settled, {once: true});
    }
  }
}
// However long the pictures take, the program does not wait for them for long.
setTimeout(startProgram, 1500);

// Served from a host (not opened from disk, where neither can work), the page can be installed
// and keeps its files for use offline. The service worker comes once the program is there, so
// that it finds the page's files in the browser's cache.
function keepOffline() {
  if (location.protocol === 'file:') return;
  const manifest = document.createElement('link');
  manifest.rel = 'manifest';
  manifest.href = 'padwright.webmanifest';
  document.head.appendChild(manifest);
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('offline.js').catch(() => {});
  }
}
})();
