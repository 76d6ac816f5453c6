// Stands in for the page until its own build output exists: shows that the bridge answers.
const bridge = window.__OSTREL__;
if (bridge) {
  bridge.invoke('get_run_in_background', {}).then(
    (value) => { document.getElementById('app').dataset.background = String(value); },
    () => {},
  );
}
