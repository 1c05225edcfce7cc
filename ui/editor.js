// The task editor tab and the new-task sheet.

// The body of a task view's "edit" tab; the editor's form goes here.
function taskEditor(tk) {
  return "";
}
