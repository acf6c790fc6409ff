#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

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

// Runs kFirstFrameScript in the loaded page of `view`, then says "first frame" (or "first
// frame not seen" when the script failed) on standard output and ends the event loop. The
// benchmark reads that line from both programs, so they share this one function.
inline void run_first_frame_check(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(
      view, kFirstFrameScript, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        std::fputs(error ? "first frame not seen\n" : "first frame\n", stdout);
        std::fflush(stdout);
        g_clear_error(&error);
        gtk_main_quit();
      },
      nullptr);
}

}  // namespace velnora::shell
