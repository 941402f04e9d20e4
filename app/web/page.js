// The page's side of the window front (WebFormWindow.cpp): the stage with one element per control
// of the window's design, the bar above it, the window's lines of text under it, and the person's
// input, queued for the program.
//
// The stage is the 640 x 480 window scaled to fit what the bar and the lines leave of the
// viewport; every control sits at its design place in percent of the stage, so the pictures keep
// the design's proportions at any size. The words do not shrink with it: the bar, the hint and
// the reason are sized by the person's text size and grow with the zoom (padwright.css), and so do
// the buttons' captions, which never get smaller than the page's text. Which picture files to
// draw is the program's choice (the scale it is told on each resize); a picture's file is fetched
// the first time it shows.
//
// Input never calls into the program: the program may be waiting in a transfer. A press of a
// button (by mouse, key, touch, a screen reader or voice control: every way the browser makes a
// click), a resize or an answer from the browser's chooser is queued here and the page's wake
// signalled; the program takes the queue when it next looks.

// The WebAssembly travels inside this script, so that the page is one folder that works from disk
// too. It is compiled from the bytes in hand: fetching them from their data: address would need
// the page's policy to allow connections, which it does not.
Module['instantiateWasm'] = function(imports, receiveInstance) {
  WebAssembly.instantiate(tryParseAsDataURI(wasmBinaryFile), imports)
      .then((result) => receiveInstance(result.instance, result.module), (error) => abort(error));
  return {};
};

var PadwrightPage = {
  // What the queue holds, four numbers an item: kind, then its values.
  CLICK: 0,  // x, y in design pixels
  RESIZE: 2,  // device pixels per design pixel, times 1000
  PAD_ANSWER: 3,  // devices picked in the chooser; -1: the person says the pad did not come back

  design: null,
  stage: null,
  controls: [],
  input: [],
  // The picture files' suffix for the scale in use ("", "@2x", ...).
  pictureSuffix: null,
  // The pad is being written: leaving the page asks first.
  busy: false,
  progress: 0,
  progressFrame: 0,
  picturesFrame: 0,
  motionQuery: null,

  // Whether the browser can reach HID devices at all.
  hasWebHid() {
    return typeof navigator !== 'undefined' && !!navigator.hid;
  },

  // Whether the page runs in a secure context (HTTPS, localhost or a file), without which no
  // browser offers WebHID.
  isSecure() {
    return window.isSecureContext === true;
  },

  // The person asks for less motion on the screen.
  reducedMotion() {
    if (!this.motionQuery) this.motionQuery = window.matchMedia('(prefers-reduced-motion: reduce)');
    return this.motionQuery.matches;
  },

  // The query's value for `name`, or null.
  query(name) {
    return new URLSearchParams(window.location.search).get(name);
  },

  // An address of the page's own (a query): the language asked for in this one goes with it.
  withLanguage(query) {
    const lang = this.query('lang');
    if (lang === null) return query;
    const params = new URLSearchParams(query);
    params.set('lang', lang);
    return '?' + params.toString();
  },

  // The page's own words, in its language (the program's: the markup has none of them).
  setWords(words) {
    document.documentElement.lang = words.lang;
    document.getElementById('heading').textContent = words.heading;
    document.getElementById('bar').setAttribute('aria-label', words.barLabel);
    document.getElementById('connect').textContent = words.connect;
    document.getElementById('find-pad').textContent = words.findPad;
    document.getElementById('not-back').textContent = words.notBack;
    const demo = document.getElementById('demo-link');
    demo.textContent = words.demoLink;
    demo.href = this.withLanguage(demo.getAttribute('href'));
  },

  // 0 Linux, 1 Windows, 2 anything else.
  host() {
    const data = navigator.userAgentData;
    const platform = (data && data.platform) || navigator.platform || '';
    if (/^win/i.test(platform)) return 1;
    if (/linux/i.test(platform) && !/android/i.test(navigator.userAgent)) return 0;
    return 2;
  },

  push(kind, a, b, c) {
    this.input.push(kind, a, b, c);
    PadwrightWake.signal();
  },

  percent(value, whole) {
    return (100 * value / whole) + '%';
  },

  place(element, bounds) {
    const d = this.design;
    element.style.left = this.percent(bounds[0], d.width);
    element.style.top = this.percent(bounds[1], d.height);
    element.style.width = this.percent(bounds[2], d.width);
    if (bounds[3] > 0) element.style.height = this.percent(bounds[3], d.height);
  },

  // A button at its design place, grown around its middle where its caption in the page's
  // language is longer than the design's width or its words taller than its height: a caption
  // is never cut.
  placeButton(element, bounds) {
    const d = this.design;
    element.style.left = this.percent(bounds[0] + bounds[2] / 2, d.width);
    element.style.top = this.percent(bounds[1], d.height);
    element.style.minWidth = this.percent(bounds[2], d.width);
    element.style.minHeight = this.percent(bounds[3], d.height);
    element.style.transform = 'translateX(-50%)';
  },

  // Builds the stage from the design the program describes. The pictures first.js has drawn
  // already are taken over as they are.
  build(design) {
    this.design = design;
    document.title = design.pageTitle;
    const stage = document.getElementById('stage');
    stage.setAttribute('aria-label', design.title);
    // The drawn pictures stay where they are in the page (taken out and put back, they would be
    // painted anew, as if they had only now come); the others go before and after them in the
    // design's order.
    const drawn = new Map([...stage.children].map((e) => [e.id, e]));
    let next = stage.firstElementChild;
    this.stage = stage;
    this.controls = design.controls.map((c, index) => {
      let element;
      if (c.kind === 'picture' || c.kind === 'strip') {
        element = drawn.get(c.name) || document.createElement('img');

        element.alt = c.text;
        element.draggable = false;
        // The picture's proportions before its file has come, so nothing moves when it does.
        element.width = c.bounds[2];
        element.height = c.kind === 'strip' ? c.bounds[3] : design.pictureHeight;
        this.place(element, [c.bounds[0], c.bounds[1], c.bounds[2], 0]);
      } else if (c.kind === 'progress') {
        element = document.createElement('div');
        element.setAttribute('role', 'progressbar');
        element.setAttribute('aria-label', design.progressLabel);
        element.setAttribute('aria-valuemin', '0');
        element.setAttribute('aria-valuemax', String(design.progressMaximum));
        element.appendChild(document.createElement('div')).className = 'fill';
        this.place(element, c.bounds);
      } else if (c.kind === 'button') {
        element = document.createElement('button');
        element.type = 'button';
        element.textContent = c.caption;
        element.tabIndex = -1;
        // The design's size where the stage is large, never smaller than the page's own text.
        element.style.fontSize =
            'max(' + (100 * design.buttonFontHeight / design.width) + 'cqw, 1rem)';
        element.addEventListener('click', (event) => this.onPress(event, c.bounds));
        // A held key repeats: only its first press counts.
        element.addEventListener('keydown', (event) => {
          if (event.repeat && (event.key === 'Enter' || event.key === ' ')) event.preventDefault();
        });
        this.placeButton(element, c.bounds);
      } else {
        element = document.createElement('div');
        this.place(element, c.bounds);
      }
      element.id = c.name;
      element.classList.add('control', c.kind);
      element.hidden = !c.visible;
      if (element === next) {
        next = next.nextElementSibling;
      } else {
        stage.insertBefore(element, next);
      }
      return {element, kind: c.kind, name: c.name, shown: c.visible, file: ''};
    });
    this.reducedMotion();
    this.motionQuery.addEventListener('change', () => {
      for (const group of design.motionGroups) this.showFrames(group);
      this.drawPictures();
    });
    // The stage's size follows the viewport's and the bar's; the pixel ratio follows the zoom and
    // the screen.
    new ResizeObserver(() => this.onResize()).observe(stage);
    this.watchPixelRatio();
    window.addEventListener('beforeunload', (event) => {
      if (!this.busy) return;
      event.preventDefault();
      event.returnValue = '';
    });
    document.getElementById('connect').addEventListener('click', () => this.connect());
    document.getElementById('find-pad').addEventListener('click', () => this.findPad());
    document.getElementById('not-back').addEventListener('click', () => {
      this.push(this.PAD_ANSWER, -1, 0, 0);
    });
    document.body.classList.add('running');
  },

  // The picture files of this scale from now on; each is fetched when its picture shows.
  setPictures(suffix) {
    this.pictureSuffix = suffix;
    this.drawPictures();
  },

  // The files of the pictures that show are set once a frame: a screen is built by hiding and
  // showing several controls in a row, and only what shows at its end is fetched.
  drawPictures() {
    if (this.picturesFrame) return;
    this.picturesFrame = requestAnimationFrame(() => {
      this.picturesFrame = 0;
      this.controls.forEach((c) => this.drawPicture(c));
    });
  },

  drawPicture(c) {
    if ((c.kind !== 'picture' && c.kind !== 'strip') || c.element.hidden) return;
    if (this.pictureSuffix === null) return;
    // The folder of the page's language's set ("pictures/", "pictures/ja/").
    const file = this.design.pictures + c.name + this.pictureSuffix + '.png';
    if (c.file === file) return;
    c.file = file;
    const element = c.element;
    if (element.hasAttribute('srcset')) {
      // A picture of the markup's, its file chosen by the browser by the same rule: left alone
      // while that is the file (set again, it would be fetched and painted anew).
      if (element.currentSrc === new URL(file, document.baseURI).href) return;
      element.removeAttribute('srcset');
      element.removeAttribute('sizes');
    }
    element.src = file;
    // A language whose set is not beside the page (the pseudo-language's) shows the English file.
    const english = this.design.englishPictures + c.name + this.pictureSuffix + '.png';
    element.onerror = file === english ? null : () => {
      element.onerror = null;
      if (c.file === file) element.src = english;
    };
  },

  // Device pixels per design pixel of the stage as it is now drawn.
  scale() {
    const width = this.stage.getBoundingClientRect().width;
    return width / this.design.width * (window.devicePixelRatio || 1);
  },

  onResize() {
    this.push(this.RESIZE, Math.round(this.scale() * 1000), 0, 0);
  },

  // A move to another screen changes the pixel ratio without resizing anything.
  watchPixelRatio() {
    const ratio = window.devicePixelRatio || 1;
    const query = window.matchMedia('(resolution: ' + ratio + 'dppx)');
    query.addEventListener('change', () => {
      this.onResize();
      this.watchPixelRatio();
    }, {once: true});
  },

  // A press of a button, however it was made: a mouse's or a finger's click, Enter or Space, an
  // assistive technology's activation, element.click(). It goes to the program as a click at the
  // middle of the button's design place, so the program decides what it reaches there (the
  // button on top), as it does for a click of the mouse.
  onPress(event, bounds) {
    event.preventDefault();
    if (event.button !== 0) return;
    this.push(this.CLICK, bounds[0] + (bounds[2] >> 1), bounds[1] + (bounds[3] >> 1), 0);
  },

  show(index, visible) {
    const c = this.controls[index];
    c.shown = visible;
    const group = this.design.motionGroups.find((g) => g.includes(index));
    if (group) {
      this.showFrames(group);
    } else {
      c.element.hidden = !visible;
    }
    if (visible) this.drawPictures();
  },

  // The frames of an animation. Where the person asks for less motion, the animation stays on its
  // first frame for as long as any of its frames is meant to show.
  showFrames(group) {
    const frames = group.map((i) => this.controls[i]);
    if (!this.reducedMotion()) {
      for (const c of frames) c.element.hidden = !c.shown;
      return;
    }
    const any = frames.some((c) => c.shown);
    frames.forEach((c, i) => {
      c.element.hidden = !(any && i === 0);
    });
  },

  // The bar is drawn once a frame, at the last position it was given: the position moves with
  // every packet the pad acknowledges, several times a frame, and every change the page draws takes
  // time from the report that comes next.
  setProgress(position) {
    this.progress = position;
    if (this.progressFrame) return;
    this.progressFrame = requestAnimationFrame(() => {
      this.progressFrame = 0;
      const bar = this.controls[this.design.progressIndex].element;
      bar.setAttribute('aria-valuenow', String(this.progress));
      bar.firstChild.style.transform = 'scaleX(' + this.progress / this.design.progressMaximum + ')';
    });
  },

  setDefaultButton(index) {
    this.controls.forEach((c, i) => {
      if (c.kind === 'button') c.element.tabIndex = i === index ? 0 : -1;
    });
    if (index >= 0) this.controls[index].element.focus({preventScroll: true});
  },

  // The result's pause of `ms`: the buttons take no press meanwhile, and show it.
  setPausing(ms) {
    for (const c of this.controls) {
      if (c.kind !== 'button') continue;
      const button = c.element;
      if (ms > 0) {
        button.style.setProperty('--pause', ms + 'ms');
        button.classList.add('pausing');
        button.setAttribute('aria-disabled', 'true');
      } else {
        button.classList.remove('pausing');
        button.removeAttribute('aria-disabled');
      }
    }
  },

  // The hint or the reason; the wizard hands the reason only while a failure strip shows.
  setText(id, text) {
    const line = document.getElementById(id);
    line.textContent = text;
    line.hidden = text === '';
  },

  // The bar above the stage: a line of text and which of its buttons and links show.
  setBar(text, connect, findPad, demo) {
    document.getElementById('bar-text').textContent = text;
    document.getElementById('connect').hidden = !connect;
    document.getElementById('find-pad').hidden = !findPad;
    document.getElementById('not-back').hidden = !findPad;
    document.getElementById('demo-link').hidden = !demo;
  },

  connect() {
    PadwrightHid.request(this.design.loaderFilters);
  },

  findPad() {
    PadwrightHid.request(this.design.padFilters).then((picked) => {
      this.push(this.PAD_ANSWER, picked, 0, 0);
    });
  },

  // The window has closed: the program has ended.
  close(text) {
    this.busy = false;
    document.body.classList.remove('running');
    document.body.classList.add('closed');
    this.setBar(text, false, false, false);
    for (const id of ['hint', 'reason']) document.getElementById(id).hidden = true;
  },

  // The page cannot run the wizard here; `text` says why and what to do instead. `choices`, when
  // given, are the addresses to go on with: [query, what it shows] each.
  refuse(text, offerDemo, choices) {
    document.body.classList.add('refused');
    this.setBar(text, false, false, offerDemo);
    if (!choices || choices.length === 0) return;
    const list = document.createElement('ul');
    for (const choice of choices) {
      const link = document.createElement('a');
      link.href = this.withLanguage(choice[0]);
      link.textContent = choice[1];
      list.appendChild(document.createElement('li')).appendChild(link);
    }
    const box = document.getElementById('choices');
    box.replaceChildren(list);
    box.hidden = false;
  },
};
