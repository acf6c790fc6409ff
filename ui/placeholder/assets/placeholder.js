// Stands in for the real page until the page build has run: shows where the window is and
// which library it has, through the same bridge the real page uses.
const root = document.getElementById("root");
const heading = document.createElement("h1");
heading.textContent = "Velnora Installer";
const status = document.createElement("p");
status.id = "status";
status.textContent = "Loading the library...";
root.append(heading, status);

const bridge = window.__VELNORA_BRIDGE__;
if (bridge) {
  bridge
    .invoke("get_library", {})
    .then((library) => {
      const count = Object.keys(JSON.parse(library)).length;
      status.textContent = `${count} product(s) installed. The page is being built.`;
    })
    .catch((error) => {
      status.textContent = String(error);
    });
} else {
  status.textContent = "This page runs inside Velnora Installer.";
}
