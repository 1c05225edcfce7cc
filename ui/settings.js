// The settings view's detail pane.

function detailSettings() {
  return ["", ""];
}
