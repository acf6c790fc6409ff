// The real window filmed from the moment the application starts (ffmpeg grabs the Xvfb
// display): no light frame shows, from the window's first at start through the reload that
// follows a removal, and where a document draws no background of its own the page's
// background colour shows. A run whose film has a hole where a light frame could hide is
// filmed again from a fresh start. The frames are kept as PNG files beside the test build for
// a look, a folder to each run.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { findByText, launchApp, pageRendered, STEP_MS, waitFor } from './app-session.mjs';

const appBinary = process.env.VELNORA_APP;
const framesDir = path.join(path.dirname(appBinary ?? '.'), 'first-paint-frames');
// The window's place: with no window manager it maps at the top left, at its configured size.
const WINDOW = { x: 0, y: 0, width: 1000, height: 600 };
const RATE = 30;
// Every STEP-th pixel of every STEP-th row is looked at: plenty for shares of the window's area.
const STEP = 4;
const SAMPLED = { width: WINDOW.width / STEP, height: WINDOW.height / STEP };

// A pixel that would show as white or nearly so on a dark screen.
const nearWhite = (r, g, b) => r >= 200 && g >= 200 && b >= 200;
// A colour no lighter than a dark grey.
const dark = (colour) => colour.match(/\d+/g).every((channel) => Number(channel) <= 0x30);
// More than this share of the window in near-white pixels is a white frame: the page's own
// screens are dark, with light text and buttons on a small part of them.
const WHITE_FRAME_SHARE = 0.3;
// The longest the film may miss while the window could flash: the light frame this test is
// for lasted about half a second, so at least one grab would fall in it.
const LONGEST_HOLE_S = 0.25;
// How many times the start and the reload are filmed, each from a fresh start, before a film
// that keeps missing them fails the test: a loaded machine can keep the grabber from the
// screen now and then, which is no fault of the window, but a film with a hole proves nothing.
const RUNS = 3;
// ffmpeg's own start pauses its grab for a moment: the application starts once the film has
// run this long.
const STEADY_S = 0.5;

// Films the window's place on `display` from now on, a frame each time the grabber gets to
// run (no copies fill a gap it was kept from: a gap stays visible in the grab times), and
// writes every whole frame to `folder` as PNG, one file to a frame. ffmpeg writes what this
// test reads (every STEP-th pixel of every STEP-th row of each frame, and its log) to files,
// read only when asked: a pipe would stop the grab whenever this process is kept from reading.
// frames() holds what each frame shows and times() their grab times in seconds, in order.
function film(display, folder) {
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  const sampledFile = path.join(folder, 'sampled.rgb');
  const logFile = path.join(folder, 'ffmpeg.log');
  const output = [fs.openSync(sampledFile, 'w'), fs.openSync(logFile, 'w')];
  const ffmpeg = spawn(
    'ffmpeg',
    ['-hide_banner', '-loglevel', 'level+info', '-f', 'x11grab', '-draw_mouse', '0', '-framerate', String(RATE),
      '-video_size', `${WINDOW.width}x${WINDOW.height}`, '-i', `${display}+${WINDOW.x},${WINDOW.y}`,
      '-map', '0', '-fps_mode', 'passthrough', '-enc_time_base', '1:1000000',
      '-vf', `showinfo,scale=${SAMPLED.width}:${SAMPLED.height}:flags=neighbor`,
      '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1',
      '-map', '0', '-fps_mode', 'passthrough', '-enc_time_base', '1:1000000', '-f', 'image2', path.join(folder, '%04d.png')],
    { stdio: ['ignore', ...output] },
  );
  output.forEach((fd) => fs.closeSync(fd));
  putFirst(ffmpeg.pid);
  let errors = '';
  ffmpeg.once('error', (error) => (errors += `ffmpeg (Debian package ffmpeg) cannot run: ${error.message}`));
  const ended = new Promise((resolve) => {
    ffmpeg.once('exit', resolve);
    ffmpeg.once('error', resolve);
  });

  const sampled = fs.openSync(sampledFile, 'r');
  const log = fs.openSync(logFile, 'r');
  const frameBytes = SAMPLED.width * SAMPLED.height * 3;
  const frame = Buffer.alloc(frameBytes);
  const chunk = Buffer.alloc(1 << 16);
  const frames = [];
  const times = []; // each frame's grab time, as showinfo tells it
  let [framesRead, logRead, line, closed] = [0, 0, '', false];
  // Reads what ffmpeg has written since the last call.
  const catchUp = () => {
    if (closed) return;
    while (fs.readSync(sampled, frame, 0, frameBytes, framesRead * frameBytes) === frameBytes) {
      frames.push(look(frame));
      framesRead += 1;
    }
    for (let n; (n = fs.readSync(log, chunk, 0, chunk.length, logRead)) > 0; logRead += n) {
      const lines = (line + chunk.toString('latin1', 0, n)).split('\n');
      line = lines.pop();
      for (const text of lines) {
        const time = text.match(/showinfo.* pts_time:\s*([\d.]+)/);
        if (time) times.push(Number(time[1]));
        else if (/\[(error|fatal|panic)\]/.test(text)) errors += `${text}\n`;
      }
    }
  };
  return {
    stop: async () => {
      if (ffmpeg.exitCode === null && ffmpeg.pid) ffmpeg.kill('SIGINT');
      await ended;
      if (closed) return;
      catchUp();
      closed = true;
      fs.closeSync(sampled);
      fs.closeSync(log);
      // Large, and of no use for a look: the PNG files show the same.
      fs.rmSync(sampledFile, { force: true });
    },
    errors: () => (catchUp(), errors),
    frames: () => (catchUp(), frames),
    times: () => (catchUp(), times),
  };
}

// The grab must not wait for the machine: ffmpeg, and Xvfb which answers its grabs, go before
// the rest where that is allowed.
function putFirst(pid) {
  try {
    os.setPriority(pid, -10);
  } catch {
    // Not allowed here: it runs at the usual priority.
  }
}

// What one frame shows: the share of near-white pixels and the colour that covers most of
// it, with its share.
function look(pixels) {
  let white = 0;
  const area = pixels.length / 3;
  const colours = new Map();
  for (let i = 0; i < pixels.length; i += 3) {
    const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
    if (nearWhite(r, g, b)) white += 1;
    const key = (r << 16) | (g << 8) | b;
    colours.set(key, (colours.get(key) ?? 0) + 1);
  }
  const [main, count] = [...colours].reduce((best, entry) => (entry[1] > best[1] ? entry : best));
  return { white: white / area, main: `rgb(${main >> 16}, ${(main >> 8) & 255}, ${main & 255})`, mainShare: count / area };
}

let run; // the filmed session the tests look at: the last one started

// Starts the application with one installed product, its window filmed into `folder` from
// before it starts. The session answered has the film, the count of frames filmed before the
// application started, and the file of each frame; `close` ends both.
async function launchFilmed(folder) {
  let filming;
  let started;
  try {
    const session = await launchApp(appBinary, {
      beforeStart: async ({ display, xvfb, work, appDir }) => {
        putFirst(xvfb.pid);
        // One installed product, so the page has something to remove.
        const product = path.join(work, 'products', 'Nebula Drums');
        fs.mkdirSync(product, { recursive: true });
        const entry = {
          install_path: product,
          product_name: 'Nebula Drums',
          product_key: 'nebula-drums',
          image_path: '',
          tag: 'sdk',
          size: '1.00 MB',
          specs: 'WAV, 24 bit',
          description: 'Drums recorded in a hall.',
          release_date: '2025-01-01',
        };
        fs.writeFileSync(path.join(appDir, 'config.json'), JSON.stringify({ product_library: { [entry.product_key]: entry } }));
        filming = film(display, folder);
        await waitFor(
          async () => (filming.times().at(-1) >= STEADY_S && filming.frames().length > 0) || filming.errors(),
          'the film to run',
        );
        assert.equal(filming.errors(), '', 'ffmpeg films the display');
        started = filming.frames().length;
      },
    });
    return {
      ...session,
      filming,
      started,
      // The file that holds frame `index` (counted from 0).
      frameFile: (index) => path.join(folder, `${String(index + 1).padStart(4, '0')}.png`),
      close: async () => {
        await filming.stop();
        await session.close();
      },
    };
  } catch (error) {
    await filming?.stop();
    throw error;
  }
}

after(async () => {
  await run?.close();
  console.log(`frames of the runs (up to ${RATE} a second): ${framesDir}`);
});

// Where the window stands on the screen.
function windowBox() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', env: process.env });
  const line = tree.split('\n').find((l) => l.includes('"Velnora Installer"'));
  const [, width, height, x, y] = line.match(/(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/).map(Number);
  return { x, y, width, height };
}

const clickWhenFree = (find, what) =>
  waitFor(async () => {
    const element = await find();
    if (!element) return false;
    await element.click();
    return true;
  }, what);

// The longest time between two grabs of `filming` from frame `from` to frame `to`, with the
// frame after it.
async function longestHole(filming, from, to) {
  const times = await waitFor(async () => filming.times().length > to && filming.times(), 'the grab times of the frames');
  let hole = { seconds: 0, after: from };
  for (let i = from + 1; i <= to; i += 1) {
    const seconds = times[i] - times[i - 1];
    if (seconds > hole.seconds) hole = { seconds, after: i };
  }
  return hole;
}

// The page's own background, read where nothing stands on it: the bottom right corner.
const pageBackground = (driver) =>
  driver.executeScript(`
    for (let e = document.elementFromPoint(innerWidth - 2, innerHeight - 2); e; e = e.parentElement) {
      const colour = getComputedStyle(e).backgroundColor;
      if (colour !== 'rgba(0, 0, 0, 0)' && colour !== 'transparent') return colour;
    }
    return null;`);

// Waits until the window has shown the same for half a second, and something `shows`
// accepts; answers the index of the last frame. The screen follows the page with a delay,
// which on a busy machine can reach many seconds.
async function restingFrame(filming, shows, what) {
  const same = (a, b) => a.main === b.main && a.mainShare === b.mainShare && a.white === b.white;
  const count = await waitFor(
    async () => {
      const [frames, times] = [filming.frames(), filming.times()];
      const last = frames.length - 1;
      if (last < 0 || times.length <= last || !shows(frames[last])) return false;
      let since = last;
      while (since > 0 && same(frames[since - 1], frames[last])) since -= 1;
      return times[last] - times[since] >= 0.5 && frames.length;
    },
    what,
    STEP_MS,
  );
  return count - 1;
}

// Removes the product in the filmed session and waits for the window to rest on the library
// page after the reload that follows. Fails on a light frame anywhere in the film; answers
// the longest the film missed while the window could flash (from the start to the page's
// first drawing, and from the "Delete" press to the rest after the reload), and where.
async function removeAndReload({ driver, filming, started, frameFile }) {
  await clickWhenFree(() => findByText(driver, 'Library'), 'the "Library" tile');
  await clickWhenFree(() => findByText(driver, 'Nebula Drums'), 'the product in the list');
  await clickWhenFree(async () => (await driver.findElements(By.css('[aria-label="Remove installation"]')))[0], 'the remove button');
  await driver.executeScript('window.__beforeReload = true;');
  const removal = filming.frames().length;
  await clickWhenFree(() => findByText(driver, 'Delete'), '"Delete" in the remove dialog');
  await waitFor(async () => (await driver.executeScript('return window.__beforeReload;')) !== true, 'the reload');
  await waitFor(() => pageRendered(driver), 'the page after the reload');
  await waitFor(async () => !(await findByText(driver, 'Nebula Drums')), 'the list without the product');
  const background = await pageBackground(driver);
  // The window comes to rest on the library page: its background, with its light text.
  const rest = await restingFrame(filming, (frame) => frame.main === background && frame.white > 0, 'the window to rest on the library page');
  assert.equal(filming.errors(), '', 'ffmpeg films without complaint');
  assert.deepEqual(windowBox(), WINDOW, 'the filmed place is the window');

  // Before the application started the screen showed nothing there; the first frame that
  // shows something else is the window's first. It shows the page's background (the
  // window's own, before the page draws) or, on a busy machine, the page's first drawing.
  const frames = filming.frames();
  const empty = frames[started - 1];
  const first = frames.findIndex((frame, index) => index >= started && (frame.main !== empty.main || frame.mainShare < 0.99));
  assert.ok(first >= 0, 'the window shows');
  assert.ok(dark(frames[first].main), `the window's first frame (${frameFile(first)}) is dark: ${frames[first].main}`);
  const drawn = frames.findIndex((frame, index) => index > first && frame.white > 0);
  assert.ok(drawn > first, 'the page draws');

  const white = frames.flatMap((frame, index) =>
    frame.white > WHITE_FRAME_SHARE ? [`${frameFile(index)} (${Math.round(frame.white * 100)}% white)`] : [],
  );
  assert.deepEqual(white, [], 'no near-white frame');

  const holes = [
    { ...(await longestHole(filming, started - 1, drawn)), what: 'the start' },
    { ...(await longestHole(filming, removal, rest)), what: 'the reload' },
  ];
  return holes.reduce((longest, hole) => (hole.seconds > longest.seconds ? hole : longest));
}

test('the window is dark from its first frame, at start and through the reload after a removal', async () => {
  assert.ok(appBinary && fs.existsSync(appBinary), 'VELNORA_APP must name the test build');
  fs.rmSync(framesDir, { recursive: true, force: true });
  const missed = [];
  for (let attempt = 1; attempt <= RUNS; attempt += 1) {
    await run?.close();
    run = undefined;
    run = await launchFilmed(path.join(framesDir, `run-${attempt}`));
    const hole = await removeAndReload(run);
    if (hole.seconds <= LONGEST_HOLE_S) return;
    missed.push(`run ${attempt} missed ${Math.round(hole.seconds * 1000)} ms of ${hole.what} before ${run.frameFile(hole.after)}`);
    if (attempt < RUNS) console.log(`${missed.at(-1)}: a light frame could hide there, so it is filmed again`);
  }
  assert.fail(
    `no run filmed the start and the reload without a hole over ${LONGEST_HOLE_S * 1000} ms, where a light frame ` +
      `could hide: ${missed.join('; ')}`,
  );
});

test('a document of its own with no background, as a new one before its stylesheet, shows the page background', async () => {
  assert.ok(run, 'the application runs');
  const { driver, filming, frameFile } = run;
  const background = await pageBackground(driver);
  // The logo image shown by itself: a document with none of the page's styles, where the
  // web view's own background shows around the image.
  const logo = await driver.executeScript('return document.querySelector("img[src*=VLNLogo]").src;');
  const library = filming.frames().at(-1);
  await driver.get(logo);
  const last = await restingFrame(
    filming,
    (frame) => frame.main !== library.main || frame.white !== library.white,
    'the window to show the image',
  );
  assert.equal(filming.frames()[last].main, background, `around the image (${frameFile(last)}) is the page's background`);
});
