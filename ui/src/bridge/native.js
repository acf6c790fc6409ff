// The page's only path to the native side. The shell injects one bridge
// object before the page's script runs; everything else goes through here.

function bridge() {
  const object = window.__VELNORA_BRIDGE__;
  if (!object) throw new Error('The native bridge is not available');
  return object;
}

// Calls a native command; resolves with its answer, rejects with its error.
export async function invoke(command, args = {}, options) {
  return bridge().invoke(command, args, options);
}

// The text of a rejected native call, for a notification.
export function rejectionText(error) {
  return error instanceof Error ? error.message : String(error);
}

// Follows a native event; resolves, once the subscription is in force, with a
// function that ends it.
export async function listen(event, handler) {
  const handlerId = bridge().transformCallback(handler, false);
  const eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  return () => unlisten(event, eventId);
}

export async function unlisten(event, eventId) {
  await invoke('plugin:event|unlisten', { event, eventId });
}

// Opens an address with the system's default handler, or with `program`.
export async function openUrl(url, program) {
  const args = { path: url };
  if (program !== undefined) args.with = program;
  await invoke('plugin:shell|open', args);
}

// Shows the native picker; resolves with the chosen path, or null.
export async function showOpenDialog(options = {}) {
  // Frozen so that nobody can change what was asked for once it is sent.
  if (typeof options === 'object' && options !== null) Object.freeze(options);
  return invoke('plugin:dialog|open', { options });
}
