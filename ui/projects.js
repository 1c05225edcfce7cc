// The projects and trash views' detail panes.

function detailProject() {
  return ["", ""];
}

function detailTrash() {
  return ["", ""];
}
