import { createElement, useEffect, useState } from 'react';

const starts = [];
let holdingForFirstFrame = false;
let firstFrame = null;

// How long after the first frame the code of components not yet shown starts to load.
const PRELOAD_AFTER_MS = 300;

// Settles once the frame showing what has been committed so far has been drawn: resize
// observations are delivered while a frame is being made, just before it is painted, and the
// task posted from there runs after it. Neither depends on the page's timers.
function afterCommittedFrame() {
  return new Promise((drawn) => {
    const observer = new ResizeObserver(() => {
      observer.disconnect();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => drawn();
      channel.port2.postMessage(null);
    });
    observer.observe(document.documentElement);
  });
}

// Called by the first deferred component to mount, after the page's first render was committed.
function whenFirstFrameDrawn() {
  if (!holdingForFirstFrame) return Promise.resolve();
  if (!firstFrame) {
    firstFrame = afterCommittedFrame();
    firstFrame.then(() => setTimeout(loadAllDeferred, PRELOAD_AFTER_MS));
  }
  return firstFrame;
}

// A component whose code is left out of the page's first script and loaded after the first
// frame, so that frame waits for neither. It renders nothing until its code has arrived, then
// renders as the component itself; once loaded it renders at once, so a page shown later meets
// no empty frame.
export function deferred(load, exportName) {
  let Component = null;
  let loading = null;
  const start = () =>
    (loading ??= load().then(
      (module) => {
        Component = module[exportName];
      },
      (error) => console.error(`The page's ${exportName} could not be loaded: ${error}`),
    ));
  starts.push(start);

  function Deferred(props) {
    // Whether this render drew the component: its code may arrive between a render that
    // drew nothing and the effect that follows, and that render must still be redone.
    const [loaded, setLoaded] = useState(() => Component !== null);
    useEffect(() => {
      if (loaded) return undefined;
      let mounted = true;
      whenFirstFrameDrawn()
        .then(start)
        .then(() => mounted && Component && setLoaded(true));
      return () => {
        mounted = false;
      };
    }, []);
    return Component ? createElement(Component, props) : null;
  }
  Deferred.displayName = `Deferred(${exportName})`;
  return Deferred;
}

// Called before the page's first render: deferred code waits until the first frame has been
// drawn, and what is not shown yet loads a little later.
export function deferUntilFirstFrame() {
  holdingForFirstFrame = true;
}

// Loads the code of every deferred component; settles once all of it has arrived.
export function loadAllDeferred() {
  return Promise.all(starts.map((start) => start()));
}
