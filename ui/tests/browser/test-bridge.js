// Runs in the page before its scripts (sent as source, so it uses nothing but
// its argument): installs the bridge object, backed by a small installer core
// that the tests steer through window.__testCore.
export function installTestCore(makeBridgeDouble) {
  const core = {
    library: {},
    folders: {},
    downloads: new Map(),
    chosenFolder: null,
    // Base64 answers of read_image_file by path; other paths cannot be read.
    images: {},
    // Error texts that a command rejects with instead of doing its work.
    refusals: {},
  };
  const refusable = (command, run) => (args) => {
    if (core.refusals[command]) throw core.refusals[command];
    return run(args);
  };
  const double = makeBridgeDouble({
    get_library: () => JSON.stringify(core.library),
    validate_path: ({ path }) => core.folders[path] === true,
    read_image_file: ({ path }) => {
      if (!(path in core.images)) throw 'No such file or directory (os error 2)';
      return core.images[path];
    },
    open_folder: () => null,
    download_product: ({ params }) =>
      new Promise((resolve, reject) => core.downloads.set(params.downloadId, { params, resolve, reject })),
    change_install_path: refusable('change_install_path', ({ params }) => {
      const entry = core.library[params.productKey];
      if (entry) entry.install_path = params.newInstallPath;
      return null;
    }),
    delete_installation: refusable('delete_installation', ({ params }) => {
      delete core.library[params.product_key];
      return null;
    }),
    'plugin:shell|open': () => null,
    'plugin:dialog|open': () => core.chosenFolder,
  });
  core.emit = double.emit;
  core.count = (command) => double.callsOf(command).length;
  core.argsOf = (command) => double.callsOf(command).map((call) => call.args);
  window.__VELNORA_BRIDGE__ = Object.freeze(double.bridge);
  window.__testCore = core;
}
