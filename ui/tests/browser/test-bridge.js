// Runs in the page before its scripts (sent as source, so it uses nothing but
// its argument): installs the bridge object, backed by a small installer core
// that the tests steer through window.__testCore.
export function installTestCore(makeBridgeDouble) {
  const core = {
    library: {},
    folders: {},
    downloads: new Map(),
    chosenFolder: null,
  };
  const double = makeBridgeDouble({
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
    'plugin:shell|open': () => null,
    'plugin:dialog|open': () => core.chosenFolder,
  });
  core.emit = double.emit;
  core.count = (command) => double.callsOf(command).length;
  core.argsOf = (command) => double.callsOf(command).map((call) => call.args);
  window.__VELNORA_BRIDGE__ = Object.freeze(double.bridge);
  window.__testCore = core;
}
