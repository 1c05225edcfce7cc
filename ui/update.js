// The update notice in the side bar.
