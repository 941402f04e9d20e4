// Runs once the page's markup is there, before the program: draws the waiting screen's first
// picture and its strip (the screen most visits begin with) from the files made for the scale the
// stage is drawn at, and only then loads the program, so that the first picture does not wait
// for the program's bytes. The program takes these two pictures over when it builds the stage.
(function() {
  // The scales the pictures are made for, and the rule the program picks by (app/WindowPolicy.h):
  // the smallest at least the stage's scale, or the largest.
  const scales = [[1, ''], [1.5, '@1.5x'], [2, '@2x'], [3, '@3x']];
  const stage = document.getElementById('stage');
  const scale = stage.getBoundingClientRect().width / 640 * (window.devicePixelRatio || 1);
  const chosen = scales.find((s) => s[0] >= scale) || scales[scales.length - 1];
  const pictures = ['Image12', 'Image20'].map((name) => document.getElementById(name));

  let started = false;
  const startProgram = () => {
    if (started) return;
    started = true;
    const program = document.createElement('script');
    program.src = 'padwright.js';
    document.body.appendChild(program);
  };
  let waiting = pictures.length;
  for (const picture of pictures) {
    const settled = () => {
      if (--waiting === 0) startProgram();
    };
    picture.addEventListener('load', settled, {once: true});
    picture.addEventListener('error', settled, {once: true});
    picture.src = 'pictures/' + picture.id + chosen[1] + '.png';
  }
  // However long the pictures take, the program does not wait for them for long.
  setTimeout(startProgram, 1500);

  // Served from a host (not opened from disk, where neither can work), the page can be installed
  // and keeps its files for use offline.
  if (location.protocol !== 'file:') {
    const manifest = document.createElement('link');
    manifest.rel = 'manifest';
    manifest.href = 'padwright.webmanifest';
    document.head.appendChild(manifest);
    if ('serviceWorker' in navigator && window.isSecureContext) {
      navigator.serviceWorker.register('offline.js').catch(() => {});
    }
  }
})();
