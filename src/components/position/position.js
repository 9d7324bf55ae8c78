// Position card: not built yet.
function initPosition() {}
