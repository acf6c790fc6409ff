// Installed before the page's scripts: a bridge object of the shell's shape
// backed by a small in-page installer core that the tests steer through
// window.__testCore (its library, which folders exist, events to send).
(() => {
  const callbacks = new Map();
  const subscriptions = new Map();
  let nextCallback = 1;
  let nextEventId = 1;

  const core = {
    library: {},
    folders: {},
    calls: [],
    downloads: new Map(),
    chosenFolder: null,
    emit(event, payload) {
      for (const [id, subscription] of subscriptions) {
        if (subscription.event === event) callbacks.get(subscription.handler)({ event, payload, id });
      }
    },
    count(command) {
      return core.calls.filter((call) => call.command === command).length;
    },
  };

  const commands = {
    get_library: () => JSON.stringify(core.library),
    validate_path: ({ path }) => core.folders[path] === true,
    read_image_file: () => {
      throw 'No such file or directory (os error 2)';
    },
    open_folder: () => null,
    download_product: ({ params }) =>
      new Promise((resolve, reject) => core.downloads.set(params.downloadId, { params, resolve, reject })),
    change_install_path: ({ params }) => {
      const entry = core.library[params.productKey];
      if (entry) entry.install_path = params.newInstallPath;
      return null;
    },
    delete_installation: ({ params }) => {
      delete core.library[params.product_key];
      return null;
    },
    'plugin:event|listen': ({ event, handler }) => {
      const eventId = nextEventId++;
      subscriptions.set(eventId, { event, handler });
      return eventId;
    },
    'plugin:event|unlisten': ({ eventId }) => {
      subscriptions.delete(eventId);
      return null;
    },
    'plugin:shell|open': () => null,
    'plugin:dialog|open': () => core.chosenFolder,
  };

  window.__VELNORA_BRIDGE__ = Object.freeze({
    invoke(command, args = {}) {
      // Arguments travel as JSON, as they do to the native side.
      const sent = JSON.parse(JSON.stringify(args));
      core.calls.push({ command, args: sent });
      const run = commands[command];
      if (!run) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(run(sent));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    transformCallback(callback) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
  });
  window.__testCore = core;
})();
