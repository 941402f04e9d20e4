// The page's side of the window front (WebFormWindow.cpp): the stage with one element per control
// of the window's design, the bar above it, and the person's input, queued for the program.
//
// The stage is the 640 x 480 window scaled to fit what the bar leaves of the viewport; every
// control sits at its design place in percent of the stage and every size of text is in parts of
// its width, so any viewport and any zoom keep the design's proportions. Which picture files to
// draw is the program's choice (the scale it is told on each resize).
//
// Input never calls into the program: the program may be waiting in a transfer. A click, a key
// on the default button, a resize or an answer from the browser's chooser is queued here and the
// page's wake signalled; the program takes the queue when it next looks.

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
  KEY: 1,  // the design index of the button
  RESIZE: 2,  // device pixels per design pixel, times 1000
  PAD_ANSWER: 3,  // devices picked in the chooser; -1: the person says the pad did not come back

  design: null,
  stage: null,
  controls: [],
  input: [],
  // The pad is being written: leaving the page asks first.
  busy: false,
  progress: 0,
  progressFrame: 0,

  // Whether the browser can reach HID devices at all.
  hasWebHid() {
    return typeof navigator !== 'undefined' && !!navigator.hid;
  },

  // The query's value for `name`, or null.
  query(name) {
    return new URLSearchParams(window.location.search).get(name);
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

  // A size of text in parts of the stage's width.
  textSize(px) {
    return 'calc(' + (100 * px / this.design.width) + 'cqw)';
  },

  place(element, bounds) {
    const d = this.design;
    element.style.left = this.percent(bounds[0], d.width);
    element.style.top = this.percent(bounds[1], d.height);
    element.style.width = this.percent(bounds[2], d.width);
    if (bounds[3] > 0) element.style.height = this.percent(bounds[3], d.height);
  },

  // Builds the stage from the design the program describes.
  build(design) {
    this.design = design;
    document.title = design.title;
    const stage = document.getElementById('stage');
    stage.setAttribute('aria-label', design.title);
    stage.replaceChildren();
    this.stage = stage;
    this.controls = design.controls.map((c, index) => {
      let element;
      if (c.kind === 'picture' || c.kind === 'strip') {
        element = document.createElement('img');
        element.alt = c.text;
        element.draggable = false;
        this.place(element, [c.bounds[0], c.bounds[1], c.bounds[2], 0]);
      } else if (c.kind === 'progress') {
        element = document.createElement('div');
        element.setAttribute('role', 'progressbar');
        element.setAttribute('aria-label', 'Progress');
        element.setAttribute('aria-valuemin', '0');
        element.setAttribute('aria-valuemax', String(design.progressMaximum));
        element.appendChild(document.createElement('div')).className = 'fill';
        this.place(element, c.bounds);
      } else if (c.kind === 'button') {
        element = document.createElement('button');
        element.type = 'button';
        element.textContent = c.caption;
        element.tabIndex = -1;
        element.style.fontSize = this.textSize(design.buttonFontHeight);
        element.addEventListener('keydown', (event) => this.onKey(event, index));
        this.place(element, c.bounds);
      } else {
        element = document.createElement('div');
        this.place(element, c.bounds);
      }
      element.id = c.name;
      element.classList.add('control', c.kind);
      element.hidden = !c.visible;
      stage.appendChild(element);
      return {element, kind: c.kind, name: c.name};
    });
    for (const id of ['hint', 'reason']) {
      const bounds = id === 'hint' ? design.hintBounds : design.reasonBounds;
      const line = document.createElement('p');
      line.id = id;
      line.className = 'line';
      line.setAttribute('role', 'status');
      line.style.fontSize = this.textSize(design.lineFontHeight);
      this.place(line, bounds);
      line.hidden = true;
      stage.appendChild(line);
    }
    stage.addEventListener('click', (event) => this.onClick(event));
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

  setPictures(suffix) {
    for (const c of this.controls) {
      if (c.kind === 'picture' || c.kind === 'strip') {
        c.element.src = this.design.pictures + '/' + c.name + suffix + '.png';
      }
    }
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

  onClick(event) {
    // A click the keyboard made has no point; its key was taken in onKey.
    if (event.detail === 0 || event.button !== 0) return;
    const rect = this.stage.getBoundingClientRect();
    const x = Math.floor((event.clientX - rect.left) / rect.width * this.design.width);
    const y = Math.floor((event.clientY - rect.top) / rect.height * this.design.height);
    this.push(this.CLICK, x, y, 0);
  },

  onKey(event, index) {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    if (!event.repeat) this.push(this.KEY, index, 0, 0);
  },

  show(index, visible) {
    this.controls[index].element.hidden = !visible;
    this.updateReason();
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

  // The failure's reason shows while a failure strip does.
  updateReason() {
    const reason = document.getElementById('reason');
    if (!reason) return;
    const strips = this.design.failureStrips.map((i) => !this.controls[i].element.hidden);
    reason.hidden = reason.textContent === '' || !strips.includes(true);
  },

  setText(id, text) {
    const line = document.getElementById(id);
    line.textContent = text;
    if (id === 'reason') {
      this.updateReason();
    } else {
      line.hidden = text === '';
    }
  },

  // The bar above the stage: a line of text and which of its buttons show.
  setBar(text, connect, findPad) {
    document.getElementById('bar-text').textContent = text;
    document.getElementById('connect').hidden = !connect;
    document.getElementById('find-pad').hidden = !findPad;
    document.getElementById('not-back').hidden = !findPad;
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
    this.setBar(text, false, false);
  },

  // The page cannot run the wizard here; `text` says why and what to do instead.
  refuse(text, offerDemo) {
    document.body.classList.add('refused');
    this.setBar(text, false, false);
    document.getElementById('demo-link').hidden = !offerDemo;
  },
};
