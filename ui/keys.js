// Pointer, keyboard and zoom handling beyond the delegated click table.
