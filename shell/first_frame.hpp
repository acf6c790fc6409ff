#pragma once

// What "the page's first frame" means to the start-up benchmark, the same for the application
// and for the bare window it is compared with: the page's root element has content (or the
// page has no such element) and two animation frames have passed since, so the frame that
// shows the content has been drawn. Run as the body of an async function once the page has
// loaded.
namespace velnora::shell {

inline constexpr const char* kFirstFrameScript = R"(
await new Promise((resolve) => {
  const root = document.getElementById('root');
  const ready = () => !root || root.childElementCount > 0;
  if (ready()) return resolve();
  new MutationObserver((_, observer) => {
    if (ready()) {
      observer.disconnect();
      resolve();
    }
  }).observe(root, { childList: true });
});
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
)";

}  // namespace velnora::shell
